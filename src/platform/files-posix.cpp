#include <sys/stat.h>

#include "platform/files.h"
#include "platform/os_error.h"

namespace brackwen {

status statPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(lastOSError("stat " + path));
  return {};
}

}  // namespace brackwen
