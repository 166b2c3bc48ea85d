// One background monitor per user: a lock that a monitor in its loop takes and
// holds while it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace brackwen {

// A held monitor lock; let go when its owner goes away (or the process ends).
struct monitorLock {
  monitorLock() = default;
  explicit monitorLock(std::intptr_t handle) : Handle(handle) {}
  monitorLock(monitorLock&& other) noexcept;
  monitorLock& operator=(monitorLock&& other) noexcept;
  monitorLock(const monitorLock&) = delete;
  monitorLock& operator=(const monitorLock&) = delete;
  ~monitorLock();

  std::intptr_t Handle = -1;  // the mutex handle on Windows, the locked file's descriptor on Linux
};

// Takes the user's monitor lock: the held lock, or none when another holder
// (another process of the same user, or another lock in this process) has it.
// On Windows a named mutex in the session's namespace, keyed by the user's
// SID ("Local\BrackwenMonitor-<SID>"); dataFolder is not used. On Linux an
// exclusive flock on "monitor.lock" in dataFolder, opened as the other data
// files are (no link followed, the user's own regular file, close-on-exec, so
// no child holds it). Never waits.
result<std::optional<monitorLock>> takeMonitorLock(const std::string& dataFolder);

}  // namespace brackwen
