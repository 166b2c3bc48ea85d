// The running program's path and the monitor's beside it.
#include <gtest/gtest.h>

#include "platform/executable.h"
#include "startup/startup.h"

namespace brackwen {
namespace {

TEST(Win32Executable, PathOfTheRunningProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path) << errorText(path.error());
  EXPECT_TRUE(path->ends_with("\\brackwen_tests.exe")) << *path;
  EXPECT_EQ(monitorPath(), path->substr(0, path->rfind('\\')) + "\\BrackwenMonitor.exe");
}

}  // namespace
}  // namespace brackwen
