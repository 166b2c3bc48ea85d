// A pairing reply read into its record, then the credential check, against a
// second, plainer statement of the same rule.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz_check.h"
#include "service/pair.h"

using namespace brackwen;

namespace {

// 1 to 4,096 bytes of letters, digits and "-._~+/", then any number of "=".
bool oracleToken(std::string_view token) {
  static constexpr std::string_view set = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/";
  std::size_t body = token.find_first_not_of(set);
  if (body == std::string_view::npos) body = token.size();
  if (body == 0 || token.size() > 4096) return false;
  return token.find_first_not_of('=', body) == std::string_view::npos;
}

// Readings of JSON strings are UTF-8: count the bytes that start a character,
// and look for C0, DEL and the two-byte forms of C1 (C2 80 to C2 9F).
bool oracleDeviceID(std::string_view id) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto byte = static_cast<unsigned char>(id[i]);
    if ((byte & 0xC0) != 0x80) ++characters;
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
  }
  return characters >= 1 && characters <= 256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pairResponse reply;
  if (!readJSON(fuzz::asText(data, size), pairReplyFields(reply))) return 0;
  bool usable = usableCredential(reply);
  fuzz::check(usable == (reply.Paired && oracleToken(reply.Token) && oracleDeviceID(reply.DeviceID)),
              "the credential check agrees with the plain statement of the rule");
  if (usable) {
    std::string header = "Authorization: Bearer " + reply.Token;
    fuzz::check(header.find_first_of("\r\n") == std::string::npos, "a usable token cannot break a header line");
    fuzz::check(reply.DeviceID.find('\x1b') == std::string::npos, "a usable device identifier holds no escape");
  }
  return 0;
}
