#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/executable.h"
#include "platform/os_error.h"
#include "platform/posix.h"

namespace brackwen {

const std::string_view monitorFileName = "BrackwenMonitor";

namespace {

// One element of the path to an executable, as its status gives it: it must
// belong to the user or root, and only they may write it. In a folder with the
// sticky bit, others may add entries but replace none but their own.
status checkOwnEntry(const std::string& path, const struct stat& st) {
  const bool folder = S_ISDIR(st.st_mode);
  const std::string what = (folder ? "folder " : "file ") + path;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return fail(what + " belongs to another user");
  if ((st.st_mode & 022) != 0 && !(folder && (st.st_mode & S_ISVTX) != 0)) {
    return fail(what + " is writable by group or others (mode " + modeText(st.st_mode) + ")");
  }
  return {};
}

// path with its links resolved; isNotExist() when it or what it leads to is
// missing.
result<std::string> resolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return fail(lastOSError("resolve " + path));
  return std::string(real.get());
}

// Every folder from the root down to folder, an absolute path without links.
status checkOwnFolders(const std::string& folder) {
  std::vector<std::string> chain{"/"};
  for (std::size_t i = 1; i < folder.size(); ++i) {
    if (folder[i] == '/') chain.push_back(folder.substr(0, i));
  }
  if (folder != "/") chain.push_back(folder);
  for (const std::string& each : chain) {
    struct stat st;
    if (::lstat(each.c_str(), &st) != 0) return fail(lastOSError("stat " + each));
    if (auto own = checkOwnEntry(each, st); !own) return own;
  }
  return {};
}

}  // namespace

result<std::string> executablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(lastOSError("readlink /proc/self/exe"));
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

result<std::string> checkOwnExecutable(const std::string& path) {
  // The folders that hold the name, then the file it leads to and the folders
  // that hold that file.
  const auto slash = path.find_last_of('/');
  auto folder = resolvedPath(slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1)));
  if (!folder && isNotExist(folder.error())) return std::string();
  if (!folder) return fail(folder.error());
  if (auto own = checkOwnFolders(*folder); !own) return fail(own.error());
  auto file = resolvedPath(path);
  if (!file && isNotExist(file.error())) return std::string();
  if (!file) return fail(file.error());
  if (auto own = checkOwnFolders(file->substr(0, std::max<std::size_t>(file->find_last_of('/'), 1))); !own) {
    return fail(own.error());
  }
  struct stat st;
  if (::stat(file->c_str(), &st) != 0) return fail(lastOSError("stat " + *file));
  if (auto own = checkOwnEntry(*file, st); !own) return fail(own.error());
  return std::string();
}

}  // namespace brackwen
