// The process's standard streams.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// Reads what standard input has, up to size bytes; 0 at the end of input.
result<std::size_t> readStandardInput(char* buffer, std::size_t size);
// Writes all of text to standard output or standard error; failures are ignored.
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

// True when the process's console was made for it alone (no other process,
// such as a shell, is attached) and standard input reads from it: started from
// Explorer, the Start menu or an installer, whose window closes the moment the
// process ends. False in a terminal, with redirected input, and on Linux.
bool consoleClosesWithProcess();

// From now on Ctrl+C and Ctrl+Break at the console do not end the process at
// once (which could cut a save short); they are recorded for
// consoleInterrupted, and a console read that they break off fails with an
// error for which isInterrupt is true. On Linux nothing changes: Ctrl+C ends
// the process as the terminal's interrupt does.
void catchConsoleInterrupts();
// True once Ctrl+C or Ctrl+Break was pressed after catchConsoleInterrupts.
bool consoleInterrupted();
// True when err, or an error it wraps, is a console read broken off by Ctrl+C.
bool isInterrupt(const error& err);

}  // namespace brackwen
