// The running executable and the names of the installed executables.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// File name of the monitor executable on this platform.
extern const std::string_view monitorFileName;

// Full path of the running executable.
result<std::string> executablePath();

}  // namespace brackwen
