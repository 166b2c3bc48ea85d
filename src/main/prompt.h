// Console questions for setup: one buffered reader over standard input shared
// by every prompt, so that a line typed or pasted ahead of a prompt waits for it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/console.h"

namespace brackwen {

struct inputReader {
  std::array<char, 4096> Buffer{};
  std::size_t Pos = 0;
  std::size_t Len = 0;
  // Where the bytes come from: up to size bytes into buffer, 0 at the end of
  // input. Standard input unless a test hands in a script of its own.
  std::function<result<std::size_t>(char* buffer, std::size_t size)> Source = readStandardInput;
};

// Reads up to and including the next line feed, or to the end of input. A line
// longer than the buffer is still read whole. An empty result means the end.
// The end of input is not remembered: on a terminal the user may type on after
// Ctrl-D, so the next call reads again.
result<std::string> readLine(inputReader& in);

// Writes label (no line end), reads one line and returns it trimmed of Unicode
// white space. The end of input gives what was read before it, trimmed.
result<std::string> prompt(inputReader& in, std::string_view label);

// prompt, unless Ctrl+C was pressed at the console (once setup catches it,
// see catchConsoleInterrupts) before the prompt or while it waited: then it
// fails with "setup interrupted", never with an answer, so that a broken-off
// read is not taken for the end of input (which means yes at "[Y/n]").
result<std::string> askUnlessInterrupted(inputReader& in, std::string_view label);

// Where the console window closes with the process (consoleClosesWithProcess),
// writes "Press Enter to close this window." and waits for one line or the
// end of input, so that the user can read what setup said. Elsewhere nothing.
void holdConsoleWindow(inputReader& in);

}  // namespace brackwen
