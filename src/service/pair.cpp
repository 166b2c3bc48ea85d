#include "service/pair.h"

#include "base/version.h"
#include "service/exchange.h"
#include "service/server_url.h"

namespace brackwen {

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

result<monitorConfig> pair(std::string_view serverText, std::string_view code,
                           std::span<const gpuReading> readings) {
  auto url = normalizeServerURL(serverText);
  if (!url) return fail(url.error());
  pairResponse reply;
  const jsonField fields[] = {
      {"paired", &reply.Paired},
      {"deviceId", &reply.DeviceID},
      {"token", &reply.Token},
      {"uploadIntervalSeconds", &reply.UploadIntervalSec},
      {"serverTime", &reply.ServerTime},
  };
  if (auto sent = apiRequest(*url, "", pairBody(code, pairDisplayName(readings)), fields); !sent) {
    return fail(sent.error());
  }
  if (!reply.Paired || reply.DeviceID.empty() || reply.Token.empty()) {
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
