// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brackwen {

// The value of an environment variable, or nothing when it is not set. On
// Windows the name matches without regard to case.
std::optional<std::string> getEnv(std::string_view name);

}  // namespace brackwen
