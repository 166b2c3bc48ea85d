// Restores environment variables that a test changes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "testing/testing.h"

namespace brackwen::testing {

// Remembers the named variables and restores them on destruction.
struct envGuard {
  explicit envGuard(const std::vector<std::string>& names) {
    for (const auto& name : names) Saved.emplace_back(name, getEnv(name));
  }
  ~envGuard() {
    for (const auto& [name, value] : Saved) setEnv(name, value);
  }
  envGuard(const envGuard&) = delete;
  envGuard& operator=(const envGuard&) = delete;

  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

}  // namespace brackwen::testing
