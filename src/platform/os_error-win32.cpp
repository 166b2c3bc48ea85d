/*
 * Windows side of the OS error helpers: codes are Windows error codes, texts come from
 * windowsMessage, and isNotExist accepts file, path and network-path not found.
 */
#include "platform/os_error.h"
#include "platform/win32.h"

namespace brackwen {

std::string osErrorText(std::int64_t code) { return windowsMessage(static_cast<DWORD>(code)); }

error osError(std::int64_t code, std::string_view context) {
  std::string text = context.empty() ? osErrorText(code) : std::string(context) + ": " + osErrorText(code);
  return makeOSError(code, std::move(text));
}

error lastOSError(std::string_view context) { return osError(::GetLastError(), context); }

bool isNotExist(const error& err) {
  return hasCode(err, ERROR_FILE_NOT_FOUND) || hasCode(err, ERROR_PATH_NOT_FOUND) || hasCode(err, ERROR_BAD_NETPATH);
}

}  // namespace brackwen
