#pragma once

namespace brackwen {

// The one source of the version: CMake reads it from this line for the
// packages and the Windows version information.
inline constexpr const char* monitorVersion = "0.1.0";

}  // namespace brackwen
