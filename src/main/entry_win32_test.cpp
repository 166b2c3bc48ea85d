// The Windows executables' command line and console output.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32.h"
#include "testing/suite_shares.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

// Converts the wide path to UTF-8, because runProgram takes its arguments as UTF-8 strings.
std::string utf8(const fs::path& path) { return toUTF8(path.wstring()); }

BRACKWEN_SUITE_SHARES(Win32Entry, testing::monitorProcesses);

TEST(Win32Entry, ArgumentsAndOutputAreUTF8) {
  // The flag holds é and € as UTF-8 bytes. The error must echo them byte for byte, after one dash,
  // with status 2.
  auto run = testing::runProgram({utf8(testing::binDir() / "BrackwenMonitorSetup.exe"), "--h\xc3\xa9llo-\xe2\x82\xac"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_TRUE(run.Stderr.starts_with("flag provided but not defined: -h\xc3\xa9llo-\xe2\x82\xac\n")) << run.Stderr;
  // Line ends reach the pipe as a bare \n, with no \r added.
  EXPECT_EQ(run.Stderr.find('\r'), std::string::npos);
  auto version = testing::runProgram({utf8(testing::binDir() / "BrackwenMonitor.exe"), "--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Stdout, "0.1.0\n");
}

}  // namespace
}  // namespace brackwen
