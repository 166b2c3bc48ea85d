// Files and folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// Succeeds when anything (file, folder, device) exists at path, following
// symbolic links: a link to nothing fails as a missing file does. The error of
// a failed status query names the path and carries the OS code.
status statPath(const std::string& path);

// Creates the folder and every missing parent; new folders get mode 0700 where
// the platform has modes. An existing folder is success; a non-folder in the
// way, or a refused creation, fails with the OS error naming the path.
status makeDirectories(const std::string& path);

// A folder for the user's own files: created with its missing parents like
// makeDirectories does. On Linux the folder itself, new or found, must then be
// a folder (not a symbolic link) that belongs to the user and that neither
// group nor others may write; otherwise the error names the path and what is
// wrong, and nothing is changed. On Windows it is makeDirectories.
status makePrivateFolder(const std::string& path);
// The checks of makePrivateFolder on a folder that exists; creates nothing. A
// missing folder gives an error for which isNotExist() is true.
status checkPrivateFolder(const std::string& path);

// The whole content of a file. A missing file gives an error for which
// isNotExist() is true. On Linux a symbolic link is not followed and what is
// found must be a regular file that belongs to the user (a FIFO, a device or
// another user's file is refused, never read).
result<std::string> readWholeFile(const std::string& path);

// Replaces the whole content of a file: a new file (mode 0600) is written and
// flushed beside it, then moved over the old one. On failure the old file
// stays whole and nothing is left behind. On Windows a move refused while
// another program holds the old file open without delete sharing (a scanner,
// an indexer) is tried again for about a second.
status replaceFile(const std::string& path, std::string_view content);

// A file open for appending only: created when missing (mode 0600), never
// truncated, every write lands at the current end even when other processes
// append too, and it is not inherited by child processes. Closed when the
// owner goes away. On Linux it is opened as readWholeFile opens a file: never
// through a symbolic link, and only a regular file of the user's.
struct appendFile {
  appendFile() = default;
  appendFile(std::intptr_t handle, std::string path) : Handle(handle), Path(std::move(path)) {}
  appendFile(appendFile&& other) noexcept;
  appendFile& operator=(appendFile&& other) noexcept;
  appendFile(const appendFile&) = delete;
  appendFile& operator=(const appendFile&) = delete;
  ~appendFile();

  // Writes all bytes with one call, continuing after a short write.
  status write(std::string_view bytes);
  // Closes the file now; later writes fail.
  void close();
  bool isOpen() const { return Handle != -1; }

  std::intptr_t Handle = -1;  // the OS handle (a file descriptor on Linux)
  std::string Path;
};

result<appendFile> openAppend(const std::string& path);

// dir and name with one separator ("\" on Windows, "/" on Linux), in the
// shortest equivalent form (see cleanPathAs in paths.h).
std::string joinPath(std::string_view dir, std::string_view name);
// The file called name in the folder that holds path, in the same style (see
// siblingPathAs in paths.h).
std::string siblingPath(std::string_view path, std::string_view name);

// The user's roaming application-data folder: %AppData% on Windows;
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config on Linux.
result<std::string> roamingFolder();

}  // namespace brackwen
