// The helpers that win32.h declares for the Windows side of the platform layer.
#include "platform/win32.h"

#include "platform/os_error.h"

namespace brackwen {

// Two passes: the first call, with no buffer, returns the UTF-16 length, and the second fills a
// string of exactly that size. No terminating NUL is counted because the input length is passed
// explicitly.
std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The same two-pass sizing as toWide, in the other direction.
std::string toUTF8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// WinHTTP's codes: their texts are in winhttp.dll's message table, not the system's.
constexpr DWORD firstWinHTTPCode = 12001, lastWinHTTPCode = 12200;

// winhttp.dll from the system folder, mapped for its messages only (none of
// its code runs), at the first WinHTTP error text and once per process; null
// when it cannot be had.
HMODULE winhttpMessages() {
  // A function-local static, so the load runs once even when first calls race. A failed load stays
  // null for the rest of the process.
  static HMODULE module =
      ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

}  // namespace

std::string windowsMessage(DWORD code, HMODULE module) {
  // The WinHTTP table is used only when the caller names no module; a module the caller does name
  // is used for any code.
  if (module == nullptr && code >= firstWinHTTPCode && code <= lastWinHTTPCode) module = winhttpMessages();
  // A module's table first, then the system's.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  // The second pass, with language 0, lets FormatMessageW fall back to its default language when
  // no US English text exists.
  for (DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(flags, module, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A failed lookup moves on to the next language. The buffer is freed only after a call that
    // allocated it.
    if (n == 0 || buffer == nullptr) continue;
    std::wstring_view text(buffer, n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
    std::string message = toUTF8(text);
    ::LocalFree(buffer);
    // Text that trims down to nothing also moves on, and in the end gives "winapi error #"
    // followed by the decimal code.
    if (!message.empty()) return message;
  }
  return "winapi error #" + std::to_string(code);
}

ownedHandle::~ownedHandle() { reset(); }

ownedHandle::ownedHandle(ownedHandle&& other) noexcept : Value(other.Value) { other.Value = nullptr; }

ownedHandle& ownedHandle::operator=(ownedHandle&& other) noexcept {
  if (this != &other) {
    // Closes the handle held before taking other's; the self-check keeps a self-move from closing
    // the very handle it keeps.
    reset();
    Value = other.Value;
    other.Value = nullptr;
  }
  return *this;
}

// Both null and INVALID_HANDLE_VALUE count as holding nothing, since Windows APIs return one or
// the other on failure; reset closes neither.
bool ownedHandle::valid() const { return Value != nullptr && Value != INVALID_HANDLE_VALUE; }

void ownedHandle::reset(HANDLE value) {
  if (valid()) ::CloseHandle(Value);
  Value = value;
}

std::wstring windowsCommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += L' ';
    std::wstring wide = toWide(arg);
    // An argument with no blank, tab, newline, vertical tab or quote goes in raw. An empty one
    // falls through and becomes "", so it stays an element.
    if (!wide.empty() && wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += wide;
      continue;
    }
    // Backslashes double only before a quote (one written or the closing one).
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : wide) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        // For example a\"b comes out as "a\\\"b": the one backslash doubles, and a third escapes
        // the quote.
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        // Backslashes before any other character stay single, so C:\dir keeps its separators as
        // they are.
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

result<HMODULE> systemLibrary::load() {
  // The error code is kept, so every later call reports the same failure without loading again.
  std::call_once(Once, [this] {
    Module = ::LoadLibraryExW(Name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (Module == nullptr) LoadError = ::GetLastError();
  });
  if (Module == nullptr) return fail(osError(LoadError, "load " + toUTF8(Name)));
  return Module;
}

result<FARPROC> systemProcedure::find() {
  // A failed library load becomes this procedure's failure too, so find reports the load error as
  // it is.
  std::call_once(Once, [this] {
    auto module = Library.load();
    if (!module) {
      Failure = module.error();
      return;
    }
    Address = ::GetProcAddress(*module, Name);
    if (Address == nullptr) Failure = lastOSError(std::string("find ") + Name + " in " + toUTF8(Library.Name));
  });
  // Failure is set on both failing paths, so it holds a value whenever Address is null.
  if (Address == nullptr) return fail(*Failure);
  return Address;
}

}  // namespace brackwen
