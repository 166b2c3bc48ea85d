#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace brackwen {

std::string osErrorText(std::int64_t code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be buf.
  const char* text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
  return text;
}

error osError(std::int64_t code, std::string_view context) {
  std::string text = context.empty() ? osErrorText(code) : std::string(context) + ": " + osErrorText(code);
  return makeOSError(code, std::move(text));
}

error lastOSError(std::string_view context) { return osError(errno, context); }

bool isNotExist(const error& err) { return hasCode(err, ENOENT); }

}  // namespace brackwen
