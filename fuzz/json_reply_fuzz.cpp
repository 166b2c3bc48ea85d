// A service reply read into the pairing reply's fields; on failure no field
// may change.
#include <array>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz_check.h"

using namespace brackwen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each field starts from a value unlike what a reply would likely set, so any write during a
  // failed read shows.
  bool paired = true;
  std::string deviceID = "before", token = "before", serverTime = "before";
  std::int64_t interval = -7;
  const std::array<jsonField, 5> fields{{
      {"paired", &paired},
      {"deviceId", &deviceID},
      {"token", &token},
      {"uploadIntervalSeconds", &interval},
      {"serverTime", &serverTime},
  }};
  // Only failed reads are checked; a read that succeeds may change any field.
  if (!readJSON(fuzz::asText(data, size), fields)) {
    fuzz::check(paired && deviceID == "before" && token == "before" && serverTime == "before" && interval == -7,
                "a failed read changes no field");
  }
  return 0;
}
