/*
 * Trades a one-time pairing code for the rig's device credential. pair sends the body from
 * pairBody with an empty token, and apiRequest reads the reply into a pairResponse through the
 * fields from pairReplyFields. usableCredential then checks it, and the result becomes a
 * monitorConfig. Each field holds the address of a member of the reply, so that reply must outlive
 * the field list.
 */
#include "service/pair.h"

#include "base/version.h"
#include "service/exchange.h"

namespace brackwen {

std::vector<jsonField> pairReplyFields(pairResponse& reply) {
  return {
      {"paired", &reply.Paired},         {"deviceId", &reply.DeviceID},
      {"token", &reply.Token},           {"uploadIntervalSeconds", &reply.UploadIntervalSec},
      {"serverTime", &reply.ServerTime},
  };
}

bool usableCredential(const pairResponse& reply) {
  // sendableToken comes last, so it only sees a token that is already known to be non-empty.
  return reply.Paired && !reply.DeviceID.empty() && !reply.Token.empty() && sendableToken(reply.Token);
}

std::string pairDisplayName(std::span<const gpuReading> readings) {
  // Only the first reading names the rig: a second GPU with another name changes nothing.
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

result<monitorConfig> pair(const serviceURL& server, std::string_view code, std::span<const gpuReading> readings) {
  pairResponse reply;
  // The empty token argument is what keeps the Authorization header off this request, as the
  // reference test checks on the first request it sees.
  if (auto sent = apiRequest(server, "", pairBody(code, pairDisplayName(readings)), pairReplyFields(reply)); !sent) {
    return fail(sent.error());
  }
  if (!usableCredential(reply)) {
    // A reply with Paired false or a missing member takes this path, not a parse error. A missing
    // member simply keeps its default.
    return fail("pairing response did not contain a usable device credential");
  }
  monitorConfig config;
  config.DeviceID = std::move(reply.DeviceID);
  config.Token = std::move(reply.Token);
  config.ServerURL = server;
  config.AgentVersion = monitorVersion;
  // An absent, null, zero, negative or out-of-range interval all arrive here as a number and
  // become 60. For example, 901 becomes 60 and 5 stays 5.
  config.UploadIntervalSec = applyIntervalRule(reply.UploadIntervalSec);
  return config;
}

}  // namespace brackwen
