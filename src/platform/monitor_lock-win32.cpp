/*
 * Windows monitor lock: a named mutex whose existence, not its ownership, is the lock.
 * takeMonitorLock builds the name from the user's SID text, creates or opens the mutex, and treats
 * one that already exists as held elsewhere. monitorLock owns the handle and closes it through
 * closeLock, which skips -1, so the mutex goes away once the last open handle closes.
 */
#include <utility>
#include <vector>

#include "platform/monitor_lock.h"
#include "platform/os_error.h"
#include "platform/win32.h"

#include <sddl.h>

namespace brackwen {

namespace {

void closeLock(std::intptr_t handle) {
  if (handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// The user's SID as text, such as "S-1-5-21-...-1001".
result<std::wstring> userSID() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return fail(lastOSError("open process token"));
  ownedHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.Value, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  // The first GetTokenInformation call only asks for the needed size and fails by design, so its
  // result is ignored and only size is checked here.
  if (size == 0 || !::GetTokenInformation(token.Value, TokenUser, buffer.data(), size, &size)) {
    return fail(lastOSError("read the user of the process token"));
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return fail(lastOSError("convert the user's SID"));
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

monitorLock::monitorLock(monitorLock&& other) noexcept : Handle(std::exchange(other.Handle, -1)) {}

monitorLock& monitorLock::operator=(monitorLock&& other) noexcept {
  if (this != &other) {
    closeLock(Handle);
    Handle = std::exchange(other.Handle, -1);
  }
  return *this;
}

monitorLock::~monitorLock() { closeLock(Handle); }

result<std::optional<monitorLock>> takeMonitorLock(const std::string&) {
  auto sid = userSID();
  if (!sid) return fail(sid.error());
  // The mutex exists while any monitor of this user in this session holds it
  // open; its handle is not inherited by the programs the monitor runs.
  std::wstring name = L"Local\\BrackwenMonitor-" + *sid;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return fail(lastOSError("create mutex " + toUTF8(name)));
  // CreateMutexW also returns a handle to an existing mutex, so that handle is closed before
  // reporting that another holder has the lock.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return std::optional<monitorLock>();
  }
  return std::optional<monitorLock>(monitorLock(reinterpret_cast<std::intptr_t>(mutex)));
}

}  // namespace brackwen
