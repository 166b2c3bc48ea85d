/*
 * Implements the POSIX file helpers: a descriptor owner, recursive folder creation, and a
 * temporary file written under a fresh random name. writeTemporaryFile opens the file exclusively
 * and retries on name collisions, then writes, syncs and closes it, and unlinks it if any of those
 * steps fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/os_error.h"
#include "platform/posix_files.h"

namespace brackwen {

uniqueFd& uniqueFd::operator=(uniqueFd&& other) noexcept {
  if (this != &other) {
    if (Fd >= 0) ::close(Fd);
    Fd = other.Fd;
    other.Fd = -1;
  }
  return *this;
}

uniqueFd::~uniqueFd() {
  if (Fd >= 0) ::close(Fd);
}

// Fd is cleared before the close, so the destructor never closes the descriptor a second time,
// even when close fails.
status uniqueFd::close(std::string_view context) {
  int fd = Fd;
  Fd = -1;
  if (fd >= 0 && ::close(fd) != 0) return fail(lastOSError(context));
  return {};
}

status makeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(osError(ENOTDIR, "mkdir " + path));
  }
  // For "/a/b/" the last non-slash is at 3 and the slash before it at 2, so the parent is "/a";
  // slash 0 means the root, which is never recursed into.
  auto slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) {
    if (auto made = makeFolders(path.substr(0, slash), mode); !made) return made;
  }
  // EEXIST is accepted because another process may create the folder between the stat and the
  // mkdir.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return fail(lastOSError("mkdir " + path));
  }
  return {};
}

static std::string freshName(const std::string& folder) {
  static std::random_device device;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%08x", static_cast<int>(::getpid()), static_cast<unsigned>(device()));
  return folder + "/" + suffix;
}

result<std::string> writeTemporaryFile(const std::string& folder, std::string_view content, unsigned mode) {
  std::string path;
  uniqueFd file;
  for (int attempt = 0; file.Fd < 0; ++attempt) {
    path = freshName(folder);
    file = uniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
    // Only a name collision retries; attempts 0 to 10 make at most eleven opens.
    if (file.Fd < 0 && (errno != EEXIST || attempt >= 10)) return fail(lastOSError("open " + path));
  }
  // The descriptor still closes through uniqueFd; this only removes the half-written file.
  auto discard = [&](error err) {
    ::unlink(path.c_str());
    return std::unexpected(std::move(err));
  };
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = ::write(file.Fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(lastOSError("write " + path));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.Fd) != 0) return discard(lastOSError("sync " + path));
  // The close is checked because a failed close can lose the last write.
  if (auto closed = file.close("close " + path); !closed) return discard(closed.error());
  return path;
}

void syncFolder(const std::string& folder) {
  uniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Fd >= 0) ::fsync(dir.Fd);
}

}  // namespace brackwen
