// Runs the built executables as a user would, in a temporary home.
#include <gtest/gtest.h>

#include <regex>

#include "main/options.h"
#include "testing/suite_shares.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

using testing::monitorExe;
using testing::runMonitor;

BRACKWEN_SUITE_SHARES(Entry, testing::monitorProcesses);

TEST(Entry, VersionPrintsAndCreatesNothing) {
  testing::tempHome home;
  // Both executables go through runEntry. The single-dash -version is accepted and wins over every
  // other flag. Because it returns before configureLogging, the config home is never created.
  for (const std::string exe : {"BrackwenMonitor", "BrackwenMonitorSetup"}) {
    auto run = testing::runProgram({(testing::binDir() / testing::programName(exe)).string(), "--background",
                                    "--server", "x", "--once", "--remove-startup", "-version"});
    EXPECT_EQ(run.ExitCode, 0) << exe;
    EXPECT_EQ(run.Stdout, "0.1.0\n") << exe;
    EXPECT_EQ(run.Stderr, "") << exe;
  }
  EXPECT_FALSE(fs::exists(home.ConfigHome));
}

TEST(Entry, CommandLineErrorsComeBeforeEverythingElse) {
  testing::tempHome home;
  // Parsing fails on the unknown flag before Version is looked at. The result is status 2, the
  // error line, then the usage text, all on stderr.
  auto bogus = runMonitor({"--bogus", "--version"});
  EXPECT_EQ(bogus.ExitCode, 2);
  EXPECT_EQ(bogus.Stdout, "");
  EXPECT_EQ(bogus.Stderr, "flag provided but not defined: -bogus\n" + usageText(monitorExe()));

  // --help ends through parsed.ExitStatus with status 0 and the usage text on stderr, so --version
  // is never reached.
  auto help = runMonitor({"--help", "--version"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Stdout, "");
  EXPECT_EQ(help.Stderr, usageText(monitorExe()));
  EXPECT_FALSE(fs::exists(home.ConfigHome));
}

TEST(Entry, FailingModeIsLoggedOnceAndReportedOnce) {
  testing::tempHome home;
  fs::create_directories(home.dataFolder());
  fs::path logPath = home.dataFolder() / "monitor.log";
  // An earlier line in the log checks that opening the log appends to it rather than truncating
  // it.
  testing::writeFile(logPath, "2025/01/01 00:00:00 an earlier line\n");

  // Without a configuration the background mode cannot run.
  auto run = runMonitor({"--background", "--server", "http://127.0.0.1:1/"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stdout, "");
  std::smatch console;
  // The reason is captured from the console so that it can be compared with the logged one, since
  // runEntry computes errorText once for both.
  ASSERT_TRUE(std::regex_match(run.Stderr, console, std::regex("Brackwen Monitor stopped: ([^\n]+)\n"))) << run.Stderr;
  std::string reason = console[1];

  std::string log = testing::readFile(logPath);
  const std::string earlier = "2025/01/01 00:00:00 an earlier line\n";
  ASSERT_EQ(log.substr(0, earlier.size()), earlier);
  // Everything after the earlier line must be exactly one timestamped line; a second logging of
  // the failure would break the match.
  std::string added = log.substr(earlier.size());
  std::smatch line;
  ASSERT_TRUE(
      std::regex_match(added, line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d monitor stopped: ([^\n]+)\n)")))
      << added;
  EXPECT_EQ(line[1], reason);
}

}  // namespace
}  // namespace brackwen
