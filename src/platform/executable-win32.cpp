#include "platform/executable.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace brackwen {

const std::string_view monitorFileName = "BrackwenMonitor.exe";

result<std::string> executablePath() {
  // Long paths do not fit MAX_PATH: grow the buffer until the path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(lastOSError("GetModuleFileName"));
    if (n < buffer.size()) {
      buffer.resize(n);
      return toUTF8(buffer);
    }
    if (buffer.size() >= 32768) return fail(osError(ERROR_INSUFFICIENT_BUFFER, "GetModuleFileName"));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace brackwen
