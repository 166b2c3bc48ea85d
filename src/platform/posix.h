// What the Linux side of the platform layer shares: owned file descriptors
// and their whole reads and writes (descriptor-posix.cpp), the XDG base
// folders and small file helpers (files-posix.cpp).
// Included by -posix.cpp files only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace brackwen {

// A file descriptor closed when the owner goes away. All inline, as
// ownedHandle is in platform/win32.h, so that the test helpers can use it
// without the library's other parts.
class ownedFd {
 public:
  ownedFd() = default;
  explicit ownedFd(int fd) : Fd(fd) {}
  ~ownedFd() { reset(); }
  ownedFd(ownedFd&& other) noexcept : Fd(other.release()) {}
  ownedFd& operator=(ownedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;

  int get() const { return Fd; }
  bool valid() const { return Fd >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(Fd, -1); }
  // Closes the descriptor held (a failed close goes unnoticed) and takes fd.
  void reset(int fd = -1) {
    if (Fd >= 0) ::close(Fd);
    Fd = fd;
  }
  // Closes the descriptor now and reports a failed close as "close <name>: ...";
  // for files whose last write a failed close can lose.
  status close(std::string_view name);

 private:
  int Fd = -1;
};

// Reads until buffer is full or the input ends; the count of bytes read. An
// interrupted read is retried; a failed one is "read <name>: <system text>".
result<std::size_t> readAll(int fd, std::span<char> buffer, std::string_view name);
// Reads to the end of the input.
result<std::string> readAll(int fd, std::string_view name);

// Writes every byte, continuing after short writes and interruptions. A
// failed write is "write <name>: <system text>".
status writeAll(int fd, std::string_view bytes, std::string_view name);

// An XDG base folder: the value of variable (such as "XDG_CONFIG_HOME") when
// it is an absolute path, as the XDG base directory rules ask (an empty or
// relative value is ignored), else underHome (such as ".config") in $HOME.
// Fails with "neither $<variable> nor $HOME is defined" when $HOME is empty
// or not set.
result<std::string> xdgFolder(std::string_view variable, std::string_view underHome);

// Opens path without following a link, without waiting on a FIFO and
// close-on-exec, then checks that it is a regular file of the user's own
// (anything else another user may have planted there). what names the file in
// the errors: "<what> <path> is a symbolic link", "... is not a regular file",
// "... belongs to another user".
result<ownedFd> openOwnFile(const std::string& path, int flags, std::string_view what = "file", mode_t mode = 0);

// Makes a rename or a new name in folder durable, as far as the folder can be
// synced; a failure is not reported, the change itself being in place.
void syncFolder(const std::string& folder);

// The permission bits of mode as four octal digits, such as "0700".
std::string modeText(mode_t mode);

}  // namespace brackwen
