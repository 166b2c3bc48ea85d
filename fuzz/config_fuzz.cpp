// The configuration file's text, then the service URL gate on what it holds.
#include "fuzz_check.h"
#include "service/monitor_config.h"
#include "service/server_url.h"
#include "state/config.h"

using namespace brackwen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = decodeConfig(fuzz::asText(data, size));
  if (!decoded) return 0;
  auto interval = applyIntervalRule(decoded->UploadIntervalSec);
  fuzz::check(interval >= 5 && interval <= 900, "interval within 5 to 900");
  (void)normalizeServerURL(decoded->ServerURL);
  return 0;
}
