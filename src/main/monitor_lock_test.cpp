// One background monitor per user: the lock itself, and monitors that find it
// held. On Windows the lock is the user's, not the home's, so this suite runs
// apart from the others that start monitors.
#include <gtest/gtest.h>

#include "platform/monitor_lock.h"
#include "testing/suite_shares.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

BRACKWEN_SUITE_SHARES(monitorLock, testing::monitorProcesses);

TEST(monitorLock, HasOneHolderAtATime) {
  testing::tempHome home;
  fs::create_directories(home.dataFolder());
  const std::string folder = home.dataFolder().string();
  auto first = takeMonitorLock(folder);
  ASSERT_TRUE(first) << errorText(first.error());
  ASSERT_TRUE(first->has_value());
  auto second = takeMonitorLock(folder);
  ASSERT_TRUE(second) << errorText(second.error());
  EXPECT_FALSE(second->has_value());
  first->reset();  // let go: the next one takes it
  auto third = takeMonitorLock(folder);
  ASSERT_TRUE(third) << errorText(third.error());
  EXPECT_TRUE(third->has_value());
}

TEST(monitorLock, ALoopWhoseLockIsHeldEndsAtOnceAndOnceTakesNone) {
  const std::string notPaired = "this rig is not paired; run BrackwenMonitorSetup.exe first";
  const std::string stopped = "Brackwen Monitor stopped: " + notPaired + "\n";
  struct row {
    const char* Name;
    bool Held;
    std::vector<std::string> Args;
    int Status;
    std::string Stderr;
    std::string Logged;  // the one log line, without its date and time
  };
  const row rows[] = {
      {"held, loop", true, {"--background"}, 0, "", "monitor already running; this one ends"},
      {"held, once", true, {"--background", "--once"}, 1, stopped, "monitor stopped: " + notPaired},
      {"free, loop", false, {"--background"}, 1, stopped, "monitor stopped: " + notPaired},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    testing::tempHome home;
    fs::create_directories(home.dataFolder());
    std::optional<monitorLock> held;
    if (r.Held) {
      auto taken = takeMonitorLock(home.dataFolder().string());
      ASSERT_TRUE(taken && taken->has_value());
      held = std::move(**taken);
    }
    // The lock comes before the configuration: without one, a loop that finds
    // the lock held still ends quietly.
    auto run = testing::runMonitor(r.Args);
    EXPECT_EQ(run.ExitCode, r.Status);
    EXPECT_EQ(run.Stdout, "");
    EXPECT_EQ(run.Stderr, r.Stderr);
    auto lines = testing::splitLines(testing::readFile(home.dataFolder() / "monitor.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), r.Logged);
  }
}

}  // namespace
}  // namespace brackwen
