// The startup entry: the value "BrackwenMonitor" of the current user's Run key.
#include "platform/os_error.h"
#include "platform/startup_entry.h"
#include "platform/win32.h"

namespace brackwen {

namespace {

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* valueName = L"BrackwenMonitor";

// A registry key closed on every way out; the result of the close is ignored.
struct ownedKey {
  HKEY Value = nullptr;
  ~ownedKey() {
    if (Value != nullptr) ::RegCloseKey(Value);
  }
};

}  // namespace

status installStartupEntry(const startupEntry& entry) {
  ownedKey key;
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                 &key.Value, nullptr);
  if (rc != ERROR_SUCCESS) {
    key.Value = nullptr;
    return fail(wrapError("could not configure Windows startup", osError(rc)));
  }
  // REG_SZ data: UTF-16LE with its terminating NUL, the length in bytes.
  std::wstring data = toWide(entry.CommandLine);
  rc = ::RegSetValueExW(key.Value, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return fail(osError(rc));
  return {};
}

status removeStartupEntry() {
  ownedKey key;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_SET_VALUE, &key.Value);
  if (rc != ERROR_SUCCESS) {
    key.Value = nullptr;
    // No key means no entry.
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    return fail(osError(rc));
  }
  rc = ::RegDeleteValueW(key.Value, valueName);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(osError(rc));
  return {};
}

// Windows reads the Run key at logon only; setup starts the monitor itself.
result<bool> startThroughStartupEntry(const startupEntry&) { return false; }

}  // namespace brackwen
