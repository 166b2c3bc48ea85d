#include "service/pair.h"

#include "base/text.h"
#include "base/version.h"
#include "service/exchange.h"
#include "service/server_url.h"

namespace brackwen {

namespace {

constexpr std::size_t maxTokenLength = 4096;
constexpr std::size_t maxDeviceIDCharacters = 256;

bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

// RFC 6750's b64token: 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
bool isBearerToken(std::string_view token) {
  if (token.empty() || token.size() > maxTokenLength) return false;
  std::size_t end = token.find_last_not_of('=');
  if (end == std::string_view::npos) return false;
  for (std::size_t i = 0; i <= end; ++i) {
    if (!isTokenCharacter(token[i])) return false;
  }
  return true;
}

// 1 to 256 characters of valid UTF-8, none of them a control character (C0,
// DEL or C1).
bool isDeviceID(std::string_view id) {
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < id.size(); ++characters) {
    std::size_t length;
    char32_t rune = decodeRune(id, pos, length);
    if (rune == U'\uFFFD' && length == 1) return false;  // not UTF-8
    if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) return false;
    pos += length;
  }
  return characters >= 1 && characters <= maxDeviceIDCharacters;
}

}  // namespace

std::vector<jsonField> pairReplyFields(pairResponse& reply) {
  return {
      {"paired", &reply.Paired},         {"deviceId", &reply.DeviceID},
      {"token", &reply.Token},           {"uploadIntervalSeconds", &reply.UploadIntervalSec},
      {"serverTime", &reply.ServerTime},
  };
}

bool usableCredential(const pairResponse& reply) {
  return reply.Paired && isDeviceID(reply.DeviceID) && isBearerToken(reply.Token);
}

std::string pairDisplayName(std::span<const gpuReading> readings) {
  if (readings.empty() || readings.front().Name.empty()) return "NVIDIA rig";
  return readings.front().Name + " rig";
}

jsonValue pairBody(std::string_view code, std::string_view displayName) {
  return jsonObject{
      {"pairingCode", code},
      {"action", "pair"},
      {"displayName", displayName},
      {"agentVersion", monitorVersion},
  };
}

result<monitorConfig> pair(std::string_view serverText, std::string_view code, std::span<const gpuReading> readings) {
  auto url = normalizeServerURL(serverText);
  if (!url) return fail(url.error());
  pairResponse reply;
  if (auto sent = apiRequest(*url, "", pairBody(code, pairDisplayName(readings)), pairReplyFields(reply)); !sent) {
    return fail(sent.error());
  }
  if (!usableCredential(reply)) {
    return fail("pairing response did not contain a usable device credential");
  }
  monitorConfig config;
  config.DeviceID = std::move(reply.DeviceID);
  config.Token = std::move(reply.Token);
  config.ServerURL = std::move(*url);
  config.AgentVersion = monitorVersion;
  config.UploadIntervalSec = applyIntervalRule(reply.UploadIntervalSec);
  return config;
}

}  // namespace brackwen
