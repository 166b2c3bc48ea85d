/*
 * Checks two promises of the logger on POSIX: timestamps ignore the TZ setting, and a newly
 * created monitor log and its folder are open to their owner alone.
 */
#include "state/log.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(Log, TimeIsUTCWhateverTheZone) {
  std::optional<std::string> savedTZ;
  if (const char* tz = std::getenv("TZ")) savedTZ = tz;
  testing::setEnv("TZ", "Asia/Kolkata");
  ::tzset();
  // Kolkata is UTC+5:30, so a formatter using local time would print 14:35:02 instead of 09:05:02.
  std::string line = formatLogLine(sys_days{2025y / 3 / 7} + 9h + 5min + 2s, "m");
  testing::setEnv("TZ", savedTZ);
  ::tzset();
  EXPECT_EQ(line, "2025/03/07 09:05:02 m\n");
}

TEST(Log, NewLogIsOwnerOnly) {
  testing::tempHome home;
  auto log = configureLogging();
  ASSERT_TRUE(log);
  struct stat st {};
  ASSERT_EQ(::stat((home.dataFolder() / "monitor.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.dataFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace brackwen
