// Errors that the operating system reports.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace brackwen {

// An error carrying the OS code (errno on Linux, the Windows error code on
// Windows) whose text is "<context>: <system text>", or the system text alone
// when context is empty. File errors pass the path as context, as the
// platform's own errors do ("open /x/config.json: No such file or directory").
error osError(std::int64_t code, std::string_view context = {});
// The same for the calling thread's last error (errno, GetLastError()).
error lastOSError(std::string_view context = {});
// The system's text for a code.
std::string osErrorText(std::int64_t code);

// True when err, or an error it wraps, says that a file or folder does not
// exist (ENOENT on Linux; 2, 3 and 53 on Windows).
bool isNotExist(const error& err);

}  // namespace brackwen
