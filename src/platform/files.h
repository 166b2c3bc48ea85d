// Files and folders.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// Succeeds when anything (file, folder, link, device) exists at path. The
// error of a failed status query names the path and carries the OS code.
status statPath(const std::string& path);

}  // namespace brackwen
