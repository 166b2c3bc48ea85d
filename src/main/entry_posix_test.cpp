// Runs the built executables as a user would, in a temporary home.
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "main/options.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

using testing::monitorExe;
using testing::runMonitor;

// Masks with 0777 to keep only the permission bits and drop the file-type bits. A failed stat is
// recorded by EXPECT_EQ without stopping the test, and the zero-initialised st then yields 0.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(Entry, UnusableRoamingFolderStopsBeforeAnyMode) {
  testing::tempHome home;
  // Empty XDG_CONFIG_HOME and HOME count as undefined. configureLogging fails before the
  // RemoveStartup check, so exit 1 and nothing on stdout.
  auto none = runMonitor({"--remove-startup"}, {"XDG_CONFIG_HOME=", "HOME="});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_EQ(none.Stdout, "");
  EXPECT_EQ(none.Stderr, "Could not open monitor log: neither $XDG_CONFIG_HOME nor $HOME is defined\n");

  fs::create_directories(home.ConfigHome);
  // A regular file where the data folder belongs makes mkdir fail with "Not a directory", even in
  // background mode.
  testing::writeFile(home.dataFolder(), "a file where the folder belongs");
  auto blocked = runMonitor({"--background"});
  EXPECT_EQ(blocked.ExitCode, 1);
  EXPECT_EQ(blocked.Stdout, "");
  EXPECT_EQ(blocked.Stderr, "Could not open monitor log: mkdir " + home.dataFolder().string() + ": Not a directory\n");
}

TEST(Entry, RemoveStartupRunsNoMode) {
  testing::tempHome home;
  // The second list shows that removal wins over --background and --once, because runEntry checks
  // RemoveStartup before choosing a mode.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--remove-startup"},
        std::vector<std::string>{"--remove-startup", "--background", "--once"}}) {
    auto run = runMonitor(args);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Stdout, "Windows startup entry removed.\n");
    EXPECT_EQ(run.Stderr, "");
  }
  // The log is created before removal and stays empty on success. Its folder must be 0700 and the
  // log itself 0600.
  EXPECT_EQ(testing::readFile(home.dataFolder() / "monitor.log"), "");
  EXPECT_EQ(modeOf(home.dataFolder()), 0700u);
  EXPECT_EQ(modeOf(home.dataFolder() / "monitor.log"), 0600u);
}

}  // namespace
}  // namespace brackwen
