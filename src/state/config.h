// The configuration file "config.json" in the data folder: what pairing
// produced, with the token in protected form. The machine is paired exactly
// when the file exists and loads without error.
//
// Two records describe the file. monitorConfig (service/monitor_config.h) is
// the configuration in use: the plain token, the URL normalised, the interval
// rule applied; it lives in the service layer, below this one, which issues
// and uses it. storedConfig is the file's members as stored, before any of
// that: what a save writes and decoding reads, so that the file's text can be
// read and checked without the user's key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "service/monitor_config.h"

namespace brackwen {

// Writes config to the file, replacing it whole; the token is protected, the
// service URL is stored in the canonical text its record holds and the
// interval as given.
status saveConfig(const monitorConfig& config);
// The same with the time of the save given.
status saveConfigAt(const monitorConfig& config, std::chrono::system_clock::time_point now);

// The file's members as stored: the token still protected, the URL and the
// interval not yet checked.
struct storedConfig {
  std::string DeviceID;
  std::string ProtectedToken;  // the protected bytes; base64 in the file
  std::string ServerURL;
  std::string AgentVersion;
  std::int64_t UploadIntervalSec = 0;
  std::string CreatedAt;  // written by every save, read by nothing
};

// The file's text decoded. Fails with "monitor configuration is invalid: "
// and the JSON fault, or "monitor configuration token is invalid: " and the
// base64 fault.
result<storedConfig> decodeConfig(std::string_view content);

// Reads the file: no configuration when it is missing, which is no error and
// leaves the machine unpaired. The token is unprotected, the stored service
// URL passes normalizeServerURL (its one parse) and the interval rule is
// applied.
result<std::optional<monitorConfig>> loadConfig();

}  // namespace brackwen
