#include <iterator>

#include "base/utf16.h"
#include "platform/console.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace brackwen {

namespace {

// Console input: what a read gave beyond the caller's buffer, or the first
// half of a surrogate pair, waits here for the next read.
utf16Stream consoleInput;

// A console gives UTF-16 whatever its code page: read it so and hand on UTF-8.
result<std::size_t> readConsole(HANDLE in, char* buffer, std::size_t size) {
  while (consoleInput.Pending.empty()) {
    char16_t wide[1024];
    DWORD got = 0;
    if (!::ReadConsoleW(in, wide, static_cast<DWORD>(std::size(wide)), &got, nullptr)) {
      return fail(lastOSError("read standard input"));
    }
    // Ctrl+Z at the start of a line is the end of input, as in a console read of bytes.
    if (got == 0 || wide[0] == 0x1A) {
      endUTF16(consoleInput);
      break;
    }
    feedUTF16(consoleInput, std::u16string_view(wide, got));
  }
  return takeUTF8(consoleInput, buffer, size);
}

}  // namespace

result<std::size_t> readStandardInput(char* buffer, std::size_t size) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  // A program without standard input (a GUI program started without one) is at its end.
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return std::size_t{0};
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode)) return readConsole(in, buffer, size);
  // A pipe or a file: UTF-8 bytes, taken as they are.
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
  if (!::ReadFile(in, buffer, want, &got, nullptr)) {
    DWORD code = ::GetLastError();
    // The writer of a pipe went away: the end of input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(osError(code, "read standard input"));
  }
  return std::size_t{got};
}

namespace {

// A console gets the text as UTF-16, whatever its code page; a pipe or file
// gets the UTF-8 bytes unchanged.
void writeAll(DWORD which, std::string_view text) {
  HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    std::wstring wide = toWide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD done = 0;
      if (!::WriteConsoleW(out, rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192)), &done,
                           nullptr) ||
          done == 0) {
        return;
      }
      rest.remove_prefix(done);
    }
    return;
  }
  while (!text.empty()) {
    DWORD done = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20)), &done,
                     nullptr) ||
        done == 0) {
      return;
    }
    text.remove_prefix(done);
  }
}

}  // namespace

void writeStandardOutput(std::string_view text) { writeAll(STD_OUTPUT_HANDLE, text); }
void writeStandardError(std::string_view text) { writeAll(STD_ERROR_HANDLE, text); }

}  // namespace brackwen
