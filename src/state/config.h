// The configuration file "config.json" in the data folder: what pairing
// produced, with the token in protected form. The machine is paired exactly
// when the file exists and loads without error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "service/monitor_config.h"

namespace brackwen {

struct loadedConfig {
  monitorConfig Config;  // empty when not paired
  bool Paired = false;
};

// Writes config to the file, replacing it whole; the token is protected, the
// service URL is stored in the canonical text its record holds and the
// interval as given.
status saveConfig(const monitorConfig& config);
// The same with the time of the save given.
status saveConfigAt(const monitorConfig& config, std::chrono::system_clock::time_point now);

// The file's members as stored: the token still protected, the URL and the
// interval not yet checked.
struct decodedConfig {
  std::string DeviceID;
  std::string ProtectedToken;  // the protected bytes, base64 decoded
  std::string ServerURL;
  std::string AgentVersion;
  std::int64_t UploadIntervalSec = 0;
};

// The file's text decoded. Fails with "monitor configuration is invalid: %w"
// for JSON faults and "monitor configuration token is invalid: %w" for bad base64.
result<decodedConfig> decodeConfig(std::string_view content);

// Reads the file. A missing file is no error and leaves the machine unpaired;
// the stored service URL passes normalizeServerURL (its one parse) and the
// interval rule is applied.
result<loadedConfig> loadConfig();

}  // namespace brackwen
