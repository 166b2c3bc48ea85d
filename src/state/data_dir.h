// The per-user data folder "BrackwenMonitor" in the roaming folder, which
// holds "config.json" and "monitor.log".
#pragma once

#include <string>

#include "base/error.h"

namespace brackwen {

inline constexpr const char* dataFolderName = "BrackwenMonitor";
inline constexpr const char* configFileName = "config.json";
inline constexpr const char* logFileName = "monitor.log";

// The data folder's path; creates it and its missing parents (0700 on Linux).
// Nothing is cached: every call looks up and creates the folder again.
result<std::string> dataDirectory();

// The path of "config.json" in the data folder, which is created; the file
// itself is neither created nor opened.
result<std::string> configPath();

}  // namespace brackwen
