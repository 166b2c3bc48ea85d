/*
 * Reads an environment variable through the wide Windows API, converting the name to UTF-16 and
 * the value back to UTF-8.
 */
#include "platform/env.h"
#include "platform/win32.h"

namespace brackwen {

std::optional<std::string> getEnv(std::string_view name) {
  std::wstring wideName = toWide(name);
  std::wstring value(128, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero alone is ambiguous; the error cleared above tells an unset variable from an empty value
    // or another failure, both given as empty.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value that fits gives its length without the NUL; a longer one gives the size needed, such
    // as 200 for 199 characters, and the loop retries.
    if (n < value.size()) {
      value.resize(n);
      return toUTF8(value);
    }
    value.resize(n);  // n counts the terminating NUL here
  }
}

}  // namespace brackwen
