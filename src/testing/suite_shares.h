// What a test suite shares with the suites that may run beside it. Under
// Wine every GoogleTest suite of the Windows test program is one CTest entry,
// and the entries run side by side in one prefix: a suite that writes the
// user's Run key, or starts or ends BrackwenMonitor.exe, says so where it is
// declared, and the run gives its entry a CTest resource lock of that name.
//
//   BRACKWEN_SUITE_SHARES(windowsEndToEnd, testing::runKey, testing::monitorProcesses);
//
// The Linux suites run one process per test, each in a home of its own, and
// ignore the declarations.
#pragma once

#include <initializer_list>
#include <iosfwd>

namespace brackwen::testing {

// The things that suites share.
inline constexpr const char* runKey = "runKey";                      // the user's Run key
inline constexpr const char* monitorProcesses = "monitorProcesses";  // BrackwenMonitor.exe started or ended

// Records that suite shares each of what; returns true (for a static).
bool declareShared(const char* suite, std::initializer_list<const char*> what);

// Writes one line "#shares SUITE NAME..." for each declaring suite, sorted by
// suite. The suite list read by cmake/windows-suites.cmake skips lines that
// start with "#" as suite names and reads these.
void printShared(std::ostream& out);

}  // namespace brackwen::testing

#define BRACKWEN_SUITE_SHARES(suite, ...)                          \
  [[maybe_unused]] static const bool brackwenSuiteShares_##suite = \
      ::brackwen::testing::declareShared(#suite, {__VA_ARGS__})
