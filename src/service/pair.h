// Pairing: a one-time code traded for the rig's device credential.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "service/monitor_config.h"
#include "service/server_url.h"
#include "telemetry/gpu_reading.h"

namespace brackwen {

// The reply to a pairing request.
struct pairResponse {
  bool Paired = false;
  std::string DeviceID;
  std::string Token;
  std::int64_t UploadIntervalSec = 0;
  std::string ServerTime;  // read, not used
};

// The reply's JSON members bound to its fields, for readJSON.
std::vector<jsonField> pairReplyFields(pairResponse& reply);

// True when the reply carries a credential the monitor can use: paired, a
// device identifier that is not empty, and a token that is not empty and that
// sendableToken accepts. Their form is the service's to choose: the identifier
// is escaped where it is printed, and only a control character in the token,
// which could break the Authorization header, is refused.
bool usableCredential(const pairResponse& reply);

// The first reading's name followed by " rig", or "NVIDIA rig" when there is
// no reading or its name is empty.
std::string pairDisplayName(std::span<const gpuReading> readings);

// The pairing request body: action, agentVersion, displayName, pairingCode.
jsonValue pairBody(std::string_view code, std::string_view displayName);

// Sends the code without a token to the service URL and returns the new
// configuration, which holds that URL.
result<monitorConfig> pair(const serviceURL& server, std::string_view code, std::span<const gpuReading> readings);

}  // namespace brackwen
