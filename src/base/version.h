#pragma once

namespace brackwen {

inline constexpr const char* monitorVersion = "0.1.0";

}  // namespace brackwen
