#include <atomic>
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

std::atomic<bool> interrupted{false};

// Runs on a thread of its own that the console starts. Handling the event
// keeps the default handler from ending the process mid-way; what setup is
// doing goes on, and it stops at its next safe point.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  return TRUE;
}

// A console gives UTF-16 whatever its code page: read it so and hand on UTF-8.
result<std::size_t> readConsole(HANDLE in, char* buffer, std::size_t size) {
  while (consoleInput.Pending.empty()) {
    char16_t wide[1024];
    DWORD got = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (!::ReadConsoleW(in, wide, static_cast<DWORD>(std::size(wide)), &got, nullptr)) {
      return fail(lastOSError("read standard input"));
    }
    // Ctrl+C breaks the read off with nothing read: not the end of input.
    if (got == 0 && (::GetLastError() == ERROR_OPERATION_ABORTED || interrupted)) {
      return fail(osError(ERROR_OPERATION_ABORTED, "read standard input"));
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

bool consoleClosesWithProcess() {
  DWORD attached[2];
  if (::GetConsoleProcessList(attached, 2) != 1) return false;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode);
}

void catchConsoleInterrupts() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }
bool consoleInterrupted() { return interrupted; }
bool isInterrupt(const error& err) { return hasCode(err, ERROR_OPERATION_ABORTED); }

}  // namespace brackwen
