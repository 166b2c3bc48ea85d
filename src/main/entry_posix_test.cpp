// Runs the built executables as a user would, in a temporary home.
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "main/options.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

std::string monitorExe() { return (testing::binDir() / "BrackwenMonitor").string(); }

testing::runResult runMonitor(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), monitorExe());
  testing::runOptions options;
  options.Env = std::move(env);
  options.Timeout = std::chrono::seconds(30);
  return testing::runProgram(args, options);
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(Entry, VersionPrintsAndCreatesNothing) {
  testing::tempHome home;
  for (const std::string exe : {"BrackwenMonitor", "BrackwenMonitorSetup"}) {
    auto run = testing::runProgram({(testing::binDir() / exe).string(), "--background", "--server", "x", "--once",
                                    "--remove-startup", "-version"});
    EXPECT_EQ(run.ExitCode, 0) << exe;
    EXPECT_EQ(run.Stdout, "0.1.0\n") << exe;
    EXPECT_EQ(run.Stderr, "") << exe;
  }
  EXPECT_FALSE(fs::exists(home.ConfigHome));
}

TEST(Entry, CommandLineErrorsComeBeforeEverythingElse) {
  testing::tempHome home;
  auto bogus = runMonitor({"--bogus", "--version"});
  EXPECT_EQ(bogus.ExitCode, 2);
  EXPECT_EQ(bogus.Stdout, "");
  EXPECT_EQ(bogus.Stderr, "flag provided but not defined: -bogus\n" + usageText(monitorExe()));

  auto help = runMonitor({"--help", "--version"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Stdout, "");
  EXPECT_EQ(help.Stderr, usageText(monitorExe()));
  EXPECT_FALSE(fs::exists(home.ConfigHome));
}

TEST(Entry, UnusableRoamingFolderStopsBeforeAnyMode) {
  testing::tempHome home;
  auto none = runMonitor({"--remove-startup"}, {"XDG_CONFIG_HOME=", "HOME="});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_EQ(none.Stdout, "");
  EXPECT_EQ(none.Stderr, "Could not open monitor log: neither $XDG_CONFIG_HOME nor $HOME is defined\n");

  fs::create_directories(home.ConfigHome);
  testing::writeFile(home.dataFolder(), "a file where the folder belongs");
  auto blocked = runMonitor({"--background"});
  EXPECT_EQ(blocked.ExitCode, 1);
  EXPECT_EQ(blocked.Stdout, "");
  EXPECT_EQ(blocked.Stderr, "Could not open monitor log: mkdir " + home.dataFolder().string() + ": Not a directory\n");
}

TEST(Entry, RemoveStartupRunsNoMode) {
  testing::tempHome home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--remove-startup"},
                                               std::vector<std::string>{"--remove-startup", "--background", "--once"}}) {
    auto run = runMonitor(args);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Stdout, "Windows startup entry removed.\n");
    EXPECT_EQ(run.Stderr, "");
  }
  EXPECT_EQ(testing::readFile(home.dataFolder() / "monitor.log"), "");
  EXPECT_EQ(modeOf(home.dataFolder()), 0700u);
  EXPECT_EQ(modeOf(home.dataFolder() / "monitor.log"), 0600u);
}

TEST(Entry, FailingModeIsLoggedOnceAndReportedOnce) {
  testing::tempHome home;
  fs::create_directories(home.dataFolder());
  fs::path logPath = home.dataFolder() / "monitor.log";
  testing::writeFile(logPath, "2025/01/01 00:00:00 an earlier line\n");

  // Without a configuration the background mode cannot run.
  auto run = runMonitor({"--background", "--server", "http://127.0.0.1:1/"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stdout, "");
  std::smatch console;
  ASSERT_TRUE(std::regex_match(run.Stderr, console, std::regex("Brackwen Monitor stopped: ([^\n]+)\n"))) << run.Stderr;
  std::string reason = console[1];

  std::string log = testing::readFile(logPath);
  const std::string earlier = "2025/01/01 00:00:00 an earlier line\n";
  ASSERT_EQ(log.substr(0, earlier.size()), earlier);
  std::string added = log.substr(earlier.size());
  std::smatch line;
  ASSERT_TRUE(std::regex_match(added, line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d monitor stopped: ([^\n]+)\n)")))
      << added;
  EXPECT_EQ(line[1], reason);
}

}  // namespace
}  // namespace brackwen
