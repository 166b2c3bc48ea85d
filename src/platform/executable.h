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

// Whether the executable at path is the user's own, that is one no other
// local user can replace, before it is registered or started.
// On Linux the file (links followed) and every folder above it must belong to
// the user or root, and group and others may not write them, but for a folder
// with the sticky bit (such as /tmp), in which only an entry's owner may
// replace it. Otherwise it fails with an error that names the path and what is
// wrong. A missing file is not refused here: only its folders are checked.
// On Windows nothing is refused: when the file's folder grants write access
// to anyone beyond the user, SYSTEM, Administrators and TrustedInstaller, the
// result is the text of one warning line naming the folder; else it is empty.
result<std::string> checkOwnExecutable(const std::string& path);

}  // namespace brackwen
