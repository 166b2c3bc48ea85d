// What the Windows side of the platform layer shares: <windows.h>, text
// conversion between UTF-8 and UTF-16, owned handles, command lines and
// libraries loaded from the system folder only.
// Included by -win32.cpp files only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brackwen {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUTF8(std::wstring_view wide);

// The text of a Windows error code from module's message table, then the
// system's, US English first, then the default language, without trailing
// line breaks; "winapi error #N" when there is none. Without a module,
// WinHTTP's codes (12001 to 12200) are looked up in winhttp.dll's table.
std::string windowsMessage(DWORD code, HMODULE module = nullptr);

// A kernel handle closed when the owner goes away.
struct ownedHandle {
  HANDLE Value = nullptr;
  ownedHandle() = default;
  explicit ownedHandle(HANDLE value) : Value(value) {}
  ~ownedHandle();
  ownedHandle(ownedHandle&& other) noexcept;
  ownedHandle& operator=(ownedHandle&& other) noexcept;
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
  bool valid() const;
  // Closes the handle held, if any, and holds value.
  void reset(HANDLE value = nullptr);
};

// One Windows command line for argv, each element quoted so that
// CommandLineToArgvW and the C runtime read back the same elements.
std::wstring windowsCommandLine(const std::vector<std::string>& argv);

// A library loaded from the system folder only, never from the program's
// folder or the search path (no planted copy beside the .exe is taken), at its
// first use and once per process. Declared at namespace scope with its name.
struct systemLibrary {
  const wchar_t* Name;
  std::once_flag Once{};
  HMODULE Module = nullptr;
  DWORD LoadError = 0;

  // The module, or "load NAME: <system text>" with the Windows error code.
  result<HMODULE> load();
};

// A procedure of a system library, looked up at its first use, once per process.
struct systemProcedure {
  systemLibrary& Library;
  const char* Name;
  std::once_flag Once{};
  FARPROC Address = nullptr;
  std::optional<error> Failure{};

  // The address, or the load error, or "find NAME in LIBRARY: <system text>".
  result<FARPROC> find();

  // The same as a pointer to a function of type F.
  template <typename F>
  result<F> findAs() {
    auto address = find();
    if (!address) return fail(address.error());
    return reinterpret_cast<F>(reinterpret_cast<void*>(*address));
  }
};

}  // namespace brackwen
