#include <unistd.h>

#include "platform/executable.h"
#include "platform/os_error.h"

namespace brackwen {

const std::string_view monitorFileName = "BrackwenMonitor";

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

}  // namespace brackwen
