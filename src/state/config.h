// The configuration file "config.json" in the data folder: what pairing
// produced, with the token in protected form. The machine is paired exactly
// when the file exists and loads without error.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "state/monitor_config.h"

namespace brackwen {

struct loadedConfig {
  monitorConfig Config;  // empty when not paired
  bool Paired = false;
};

// Writes config to the file, replacing it whole; the token is protected, the
// service URL loses its trailing "/" and the interval is stored as given.
status saveConfig(const monitorConfig& config);
// The same with the time of the save given.
status saveConfigAt(const monitorConfig& config, std::chrono::system_clock::time_point now);

// Reads the file. A missing file is no error and leaves the machine unpaired;
// the service URL is normalised and the interval rule applied.
result<loadedConfig> loadConfig();

}  // namespace brackwen
