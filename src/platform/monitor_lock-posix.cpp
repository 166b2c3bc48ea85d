/*
 * Linux monitor lock: takeMonitorLock opens monitor.lock and tries an exclusive flock without
 * waiting, and monitorLock owns the descriptor, closing it, and so letting the lock go, on
 * destruction or move-assignment.
 */
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"
#include "platform/monitor_lock.h"
#include "platform/os_error.h"
#include "platform/posix.h"

namespace brackwen {

monitorLock::monitorLock(monitorLock&& other) noexcept : Handle(std::exchange(other.Handle, -1)) {}

monitorLock& monitorLock::operator=(monitorLock&& other) noexcept {
  if (this != &other) {
    if (Handle != -1) ::close(static_cast<int>(Handle));
    Handle = std::exchange(other.Handle, -1);
  }
  return *this;
}

monitorLock::~monitorLock() {
  if (Handle != -1) ::close(static_cast<int>(Handle));
}

result<std::optional<monitorLock>> takeMonitorLock(const std::string& dataFolder) {
  std::string path = joinPath(dataFolder, "monitor.lock");
  auto fd = openOwnFile(path, O_RDWR | O_CREAT, "lock file", 0600);
  if (!fd) return fail(fd.error());
  // A signal (EINTR) retries the call; EWOULDBLOCK means another open file holds the lock, which
  // gives the empty optional.
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<monitorLock>();
    if (errno != EINTR) return fail(lastOSError("lock " + path));
  }
  return std::optional<monitorLock>(monitorLock(fd->release()));
}

}  // namespace brackwen
