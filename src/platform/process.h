// Programs: finding them on the search path, running them with a time bound
// and collected output, and starting them detached.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brackwen {

// The full path of the program called name in the directories that PATH
// lists (on Windows each tried with the PATHEXT extensions), or empty text.
// Never a program from the current working directory: where the search order
// would take it from there (on Windows the working directory itself, unless
// NoDefaultCurrentDirectoryInExePath is set; an empty, "." or relative PATH
// entry ahead of the first absolute one that holds it), the result is empty.
// A name with a path separator is returned only when it is an absolute path
// to a program.
std::string findProgram(std::string_view name);

// Combined output is cut off at this many bytes unless a caller says otherwise.
inline constexpr std::size_t defaultOutputCap = 16 * 1024 * 1024;

// How a program run by runAndCollect ended.
struct processRun {
  std::optional<int> ExitStatus;  // set when the program ended with an exit status
  std::optional<int> Signal;      // set when a signal ended it (POSIX only)
  bool TimedOut = false;          // the bound was hit; the program and its children were killed
  bool OutputCapped = false;      // output went past the cap; the program and its children were killed
  std::string Output;             // standard output and standard error, in the order written
};

// True when the program ended by itself with exit status 0.
bool exitedCleanly(const processRun& run);

// Runs the program at path with args (no shell), standard input empty,
// standard output and standard error into one buffer, environment and working
// directory inherited. Waits until it ends, at most bound; then, or when the
// output passes outputCap bytes, kills it together with every process it
// started in its group. Fails only when the program cannot be started.
result<processRun> runAndCollect(const std::string& path, const std::vector<std::string>& args,
                                 std::chrono::milliseconds bound, std::size_t outputCap = defaultOutputCap);

// Starts the program at path with args and does not wait for it: in a session
// of its own (no console window on Windows), standard streams on the null
// device, environment and working directory inherited. The program outlives
// the caller. A started program that has ended is reaped by later calls of
// runAndCollect or startDetached; a caller that ends soon needs nothing more.
status startDetached(const std::string& path, const std::vector<std::string>& args);

}  // namespace brackwen
