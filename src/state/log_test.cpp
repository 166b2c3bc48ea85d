/*
 * Tests the log line layout and the logger end to end: a table of formatLogLine inputs, appending
 * after text already in the monitor log, falling back to standard error once the logFile is
 * destroyed, and whole lines from concurrent writers.
 */
#include "state/log.h"

#include <thread>

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(Log, LineLayoutTable) {
  auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
  };
  struct {
    system_clock::time_point when;
    std::string message, want;
  } cases[] = {
      {at(2025, 3, 7, 9, 5, 2), "uploaded telemetry: 2 GPU(s)", "2025/03/07 09:05:02 uploaded telemetry: 2 GPU(s)\n"},
      {at(2025, 12, 31, 23, 59, 59, 999), "x", "2025/12/31 23:59:59 x\n"},  // whole seconds, never rounded up
      {at(1999, 1, 1, 0, 0, 0), "", "1999/01/01 00:00:00 \n"},
      {at(2030, 10, 10, 10, 10, 10), "ends in a line feed\n", "2030/10/10 10:10:10 ends in a line feed\n"},
      {at(2030, 10, 10, 10, 10, 10), "two\n\n", "2030/10/10 10:10:10 two\n\n"},
      {at(2024, 2, 29, 12, 0, 0), "crlf\r", "2024/02/29 12:00:00 crlf\r\n"},
      {at(2024, 2, 29, 12, 0, 0), std::string("nul\0byte", 8), std::string("2024/02/29 12:00:00 nul\0byte\n", 29)},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogLine(c.when, c.message), c.want) << c.message;
}

TEST(Log, ConfiguredLoggerAppendsToTheMonitorLog) {
  testing::tempHome home;
  fs::path logPath = home.dataFolder() / "monitor.log";
  fs::create_directories(home.dataFolder());
  // This line must survive, so configureLogging may append to the file but never truncate it.
  testing::writeFile(logPath, "earlier line\n");
  {
    auto log = configureLogging();
    ASSERT_TRUE(log) << errorText(log.error());
    logMessage("first");
    logMessage("second\n");
  }
  // The logFile was destroyed at the closing brace, so this line must not reach the file; the
  // exact size check below proves it.
  logMessage("after close goes to standard error");
  std::string content = testing::readFile(logPath);
  ASSERT_EQ(content.rfind("earlier line\n", 0), 0u) << content;
  std::string added = content.substr(13);
  // Each stamp "YYYY/MM/DD hh:mm:ss " is 20 bytes; "first" gains a line feed (6 bytes) and
  // "second\n" keeps its single one (7), so 53 bytes in all.
  ASSERT_EQ(added.size(), 2 * 20 + 6 + 7u) << added;
  EXPECT_EQ(added.substr(20, 6), "first\n");
  // The second line starts at 20 + 6 = 26, so its message starts at 46.
  EXPECT_EQ(added.substr(46, 7), "second\n");
  EXPECT_EQ(added.find('\r'), std::string::npos);
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  testing::tempHome home;
  auto log = configureLogging();
  ASSERT_TRUE(log);
  const std::string message(300, 'm');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) logMessage(message);
    });
  }
  for (auto& t : threads) t.join();
  log->close();
  std::string content = testing::readFile(home.dataFolder() / "monitor.log");
  std::size_t lines = 0, pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    // A torn or interleaved write would leave text after a line's 20-byte stamp that is not the
    // 300 'm's.
    ASSERT_EQ(content.substr(pos + 20, end - pos - 20), message) << "line " << lines;
    ++lines;
    pos = end + 1;
  }
  // Four threads times 200 lines each.
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace brackwen
