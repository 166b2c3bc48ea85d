/*
 * Looks up one environment variable through getenv and copies its value out.
 */
#include <cstdlib>

#include "platform/env.h"

namespace brackwen {

std::optional<std::string> getEnv(std::string_view name) {
  // A string_view need not end in NUL, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace brackwen
