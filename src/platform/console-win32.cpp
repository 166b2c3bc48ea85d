#include "platform/console.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace brackwen {

result<std::size_t> readStandardInput(char* buffer, std::size_t size) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  // A program without standard input (a GUI program started without one) is at its end.
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return std::size_t{0};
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
      if (!::WriteConsoleW(out, rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192)), &done, nullptr) ||
          done == 0) {
        return;
      }
      rest.remove_prefix(done);
    }
    return;
  }
  while (!text.empty()) {
    DWORD done = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20)), &done, nullptr) ||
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
