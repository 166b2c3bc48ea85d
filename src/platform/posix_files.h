// File helpers shared by the POSIX sides of the platform facilities.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// Owner of a file descriptor; closes it on destruction.
struct uniqueFd {
  int Fd = -1;
  uniqueFd() = default;
  explicit uniqueFd(int fd) : Fd(fd) {}
  uniqueFd(uniqueFd&& other) noexcept : Fd(other.Fd) { other.Fd = -1; }
  uniqueFd& operator=(uniqueFd&& other) noexcept;
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  ~uniqueFd();
  // Closes now and reports a failure of the close.
  status close(std::string_view context);
};

// Creates path and its missing parents; new folders get the mode.
status makeFolders(const std::string& path, unsigned mode);

// Writes content to a new file with a fresh name in folder (opened with
// O_EXCL and O_NOFOLLOW, so nothing existing is touched), flushes it to disk
// and returns its path. Nothing is left behind on failure.
result<std::string> writeTemporaryFile(const std::string& folder, std::string_view content, unsigned mode);

// Flushes a folder's entries to disk (after a rename or link in it).
void syncFolder(const std::string& folder);

}  // namespace brackwen
