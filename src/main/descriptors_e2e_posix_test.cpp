// No program that the system starts inherits a descriptor beyond its three
// standard streams: not nvidia-smi while the monitor holds its connection to
// the service, not the monitor that setup starts after pairing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Descriptors, ProgramsStartWithTheStandardStreamsOnly) {
  testing::tempHome home;
  testing::devServerProcess server{{"--interval", "5"}};
  fs::path report = home.Root / "descriptors.txt";
  std::vector<std::string> env{"PATH=" + testing::fakeSMIDir().string() + ":/usr/bin:/bin",
                               testing::fakeSMIScript({"fds " + report.string(), "simulate 2"})};
  auto r = testing::runProgram({(testing::binDir() / "BrackwenMonitorSetup").string(), "--server", server.URL},
                               {env, server.newCode() + "\nn\n", 60s, {}});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;

  // One line from setup's reading before it pairs; then the monitor that setup
  // started reads at its start and, after its first upload, 5 seconds later.
  std::vector<std::string> runs;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((runs = testing::splitLines(testing::readFile(report))).size() < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  for (std::size_t i = 1; i < runs.size(); ++i) ::kill(std::stoi(runs[i]), SIGKILL);  // the monitor
  ASSERT_GE(runs.size(), 3u) << testing::readFile(report);
  EXPECT_EQ(runs[1].substr(0, runs[1].find(':')), runs[2].substr(0, runs[2].find(':')));
  for (const auto& run : runs) EXPECT_EQ(run.substr(run.find(':')), ": 0 1 2") << run;
}

}  // namespace
}  // namespace brackwen
