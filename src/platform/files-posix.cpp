#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace brackwen {

namespace {

// Writes every byte, continuing after short writes and interruptions.
status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(lastOSError("write " + path));
    if (n == 0) return fail(osError(EIO, "write " + path));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Opens one of our own files: never through a symbolic link, never waiting on
// a FIFO or device, and not inherited by children. What was opened must be a
// regular file that belongs to the user; anything else another user may have
// planted there. O_NONBLOCK changes nothing for a regular file.
result<int> openOwnFile(const std::string& path, int flags, mode_t mode = 0) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ELOOP) return fail(makeOSError(ELOOP, "file " + path + " is a symbolic link"));
    return fail(lastOSError("open " + path));
  }
  struct stat st;
  std::optional<error> wrong;
  if (::fstat(fd, &st) != 0) {
    wrong = lastOSError("stat " + path);
  } else if (!S_ISREG(st.st_mode)) {
    wrong = makeError("file " + path + " is not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    wrong = makeError("file " + path + " belongs to another user");
  }
  if (wrong) {
    ::close(fd);
    return fail(std::move(*wrong));
  }
  return fd;
}

// The folder that holds path, lexically.
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

status statPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(lastOSError("stat " + path));
  return {};
}

status makeDirectories(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(osError(ENOTDIR, "mkdir " + path));
  }
  // Create the parent first, skipping trailing separators of this path.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::size_t slash = path.find_last_of('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto made = makeDirectories(path.substr(0, slash)); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    int code = errno;
    // Another process may have created it in the meantime.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(osError(code, "mkdir " + path));
  }
  return {};
}

status checkPrivateFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail(makeOSError(ELOOP, "folder " + path + " is a symbolic link"));
    }
    return fail(osError(code, "open " + path));
  }
  struct stat st;
  int got = ::fstat(fd, &st);
  int code = errno;
  ::close(fd);
  if (got != 0) return fail(osError(code, "stat " + path));
  if (st.st_uid != ::geteuid()) return fail("folder " + path + " belongs to another user");
  if ((st.st_mode & 022) != 0) {
    return fail("folder " + path + " is writable by group or others (mode " + modeText(st.st_mode) + ")");
  }
  return {};
}

status makePrivateFolder(const std::string& path) {
  if (auto made = makeDirectories(path); !made) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail(makeOSError(ELOOP, "folder " + path + " is a symbolic link"));
    }
    return made;
  }
  return checkPrivateFolder(path);
}

result<std::string> readWholeFile(const std::string& path) {
  auto opened = openOwnFile(path, O_RDONLY);
  if (!opened) return fail(opened.error());
  int fd = *opened;
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error err = lastOSError("read " + path);
      ::close(fd);
      return fail(std::move(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

status replaceFile(const std::string& path, std::string_view content) {
  std::string dir = parentOf(path);
  std::string temp = path + ".tmp-XXXXXX";
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(lastOSError("open " + temp));
  auto abandon = [&](error err) {
    closeQuietly(fd);
    ::unlink(temp.c_str());
    return fail(std::move(err));
  };
  if (auto written = writeAll(fd, content, temp); !written) return abandon(written.error());
  if (::fsync(fd) != 0) return abandon(lastOSError("sync " + temp));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(lastOSError("close " + temp));
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(lastOSError("rename " + temp + " " + path));
  // Make the rename itself durable. The new content is in place by now, so a
  // folder that cannot be synced is not reported as a failed replacement.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

void appendFile::close() {
  if (Handle != -1) ::close(static_cast<int>(Handle));
  Handle = -1;
}

status appendFile::write(std::string_view bytes) {
  if (Handle == -1) return fail(osError(EBADF, "write " + Path));
  int fd = static_cast<int>(Handle);
  // On a full disk a write may land in part, and the next one would then
  // continue a cut line. Room for all the bytes is taken first, past the end
  // and without changing the file's size, so that they go whole or not at all.
  // A file system that cannot reserve room is written to as it is.
  if (struct stat st; !bytes.empty() && ::fstat(fd, &st) == 0) {
    int reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(bytes.size()));
    if (reserved != 0 && errno == ENOSPC) return fail(lastOSError("write " + Path));
  }
  return writeAll(fd, bytes, Path);
}

result<appendFile> openAppend(const std::string& path) {
  auto fd = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!fd) return fail(fd.error());
  return appendFile(*fd, path);
}

std::string joinPath(std::string_view dir, std::string_view name) { return joinPathAs(pathStyle::posix, dir, name); }
std::string siblingPath(std::string_view path, std::string_view name) {
  return siblingPathAs(pathStyle::posix, path, name);
}

result<std::string> roamingFolder() {
  // A relative $XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
  if (auto config = getEnv("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/') return *config;
  if (auto home = getEnv("HOME"); home && !home->empty()) return joinPath(*home, ".config");
  return fail("neither $XDG_CONFIG_HOME nor $HOME is defined");
}

}  // namespace brackwen
