#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/posix.h"

namespace brackwen {

namespace {

// The folder that holds path, lexically.
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

result<ownedFd> openOwnFile(const std::string& path, int flags, std::string_view what, mode_t mode) {
  ownedFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) {
    if (errno == ELOOP) return fail(makeOSError(ELOOP, std::string(what) + " " + path + " is a symbolic link"));
    return fail(lastOSError("open " + path));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(lastOSError("stat " + path));
  if (!S_ISREG(st.st_mode)) return fail(std::string(what) + " " + path + " is not a regular file");
  if (st.st_uid != ::geteuid()) return fail(std::string(what) + " " + path + " belongs to another user");
  return fd;
}

status statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(lastOSError("stat " + path));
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
  ownedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int code = errno;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail(makeOSError(ELOOP, "folder " + path + " is a symbolic link"));
    }
    return fail(osError(code, "open " + path));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(lastOSError("stat " + path));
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
  return readAll(opened->get(), path);
}

status replaceFile(const std::string& path, std::string_view content) {
  std::string temp = path + ".tmp-XXXXXX";
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  ownedFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(lastOSError("open " + temp));
  auto abandon = [&](error err) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(err));
  };
  if (auto written = writeAll(fd.get(), content, temp); !written) return abandon(written.error());
  if (::fsync(fd.get()) != 0) return abandon(lastOSError("sync " + temp));
  if (auto closed = fd.close(temp); !closed) return abandon(closed.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(lastOSError("rename " + temp + " " + path));
  // The new content is in place by now: a folder that cannot be synced is not
  // reported as a failed replacement.
  syncFolder(parentOf(path));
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
  auto fd = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, "file", 0600);
  if (!fd) return fail(fd.error());
  return appendFile(fd->release(), path);
}

std::string joinPath(std::string_view dir, std::string_view name) { return joinPathAs(pathStyle::posix, dir, name); }
std::string siblingPath(std::string_view path, std::string_view name) {
  return siblingPathAs(pathStyle::posix, path, name);
}

result<std::string> xdgFolder(std::string_view variable, std::string_view underHome) {
  if (auto value = getEnv(variable); value && value->starts_with('/')) return *value;
  if (auto home = getEnv("HOME"); home && !home->empty()) return joinPath(*home, underHome);
  return fail("neither $" + std::string(variable) + " nor $HOME is defined");
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void syncFolder(const std::string& folder) {
  ownedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

result<std::string> roamingFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

}  // namespace brackwen
