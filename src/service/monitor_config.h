// The configuration in memory: the credential and settings that pairing issues
// and every upload uses. It sits here, not beside the configuration file in
// state/, because pairing and the upload take it; the file's own form, with
// the token still protected, is storedConfig (state/config.h).
#pragma once

#include <cstdint>
#include <string>

#include "service/server_url.h"

namespace brackwen {

struct monitorConfig {
  std::string DeviceID;
  std::string Token;     // plain bearer token; only ever in memory
  serviceURL ServerURL;  // parsed once, where it entered
  std::string AgentVersion;
  std::int64_t UploadIntervalSec = 0;
};

// An interval from 5 to 900 seconds is kept; anything else becomes 60.
inline std::int64_t applyIntervalRule(std::int64_t seconds) { return seconds >= 5 && seconds <= 900 ? seconds : 60; }

}  // namespace brackwen
