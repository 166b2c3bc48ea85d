// A pairing reply read into its record, then the credential check, against a
// second, plainer statement of the same rule.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "service/pair.h"

using namespace brackwen;

namespace {

// Not empty, and no control character among the characters it decodes to
// (C0, DEL, C1); bytes that are not UTF-8 are no characters.
bool oracleToken(std::string_view token) {
  if (token.empty()) return false;
  for (std::size_t pos = 0, length = 0; pos < token.size(); pos += length) {
    char32_t rune = decodeRune(token, pos, length);
    if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pairResponse reply;
  if (!readJSON(fuzz::asText(data, size), pairReplyFields(reply))) return 0;
  bool usable = usableCredential(reply);
  fuzz::check(usable == (reply.Paired && oracleToken(reply.Token) && !reply.DeviceID.empty()),
              "the credential check agrees with the plain statement of the rule");
  if (usable) {
    std::string header = "Authorization: Bearer " + reply.Token;
    fuzz::check(header.find_first_of("\r\n") == std::string::npos, "a usable token cannot break a header line");
  }
  return 0;
}
