/*
 * Under Windows the service is already running. The constructor only reads both origins from the
 * file named by BRACKWEN_HOSTILE_FILE, and the destructor has nothing to stop.
 */
#include <filesystem>
#include <stdexcept>

#include "platform/env.h"
#include "platform/win32.h"
#include "testing/hostile_service.h"
#include "testing/testing.h"

namespace brackwen::testing {

hostileService::hostileService() {
  auto file = getEnv("BRACKWEN_HOSTILE_FILE");
  if (!file) throw std::runtime_error("BRACKWEN_HOSTILE_FILE is not set");
  if (!parseHostileOrigins(readFile(std::filesystem::path(toWide(*file))), *this)) {
    throw std::runtime_error("no hostile-service origins in " + *file);
  }
}

hostileService::~hostileService() = default;

}  // namespace brackwen::testing
