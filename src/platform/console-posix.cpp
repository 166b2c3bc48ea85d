/*
 * Standard streams on POSIX as plain reads and writes of descriptors 0, 1 and 2, retrying calls a
 * signal interrupts; the console-interrupt hooks do nothing.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/os_error.h"

namespace brackwen {

result<std::size_t> readStandardInput(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(0, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR is retried; any other failure is reported, and a 0 return from read is the end of
    // input.
    if (errno != EINTR) return fail(lastOSError("read standard input"));
  }
}

static void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-byte write drops the rest of the text without a report.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void writeStandardOutput(std::string_view text) { writeAll(1, text); }
void writeStandardError(std::string_view text) { writeAll(2, text); }

// A terminal's window belongs to the terminal, not to the program.
bool consoleClosesWithProcess() { return false; }

void catchConsoleInterrupts() {}
bool consoleInterrupted() { return false; }
bool isInterrupt(const error&) { return false; }

}  // namespace brackwen
