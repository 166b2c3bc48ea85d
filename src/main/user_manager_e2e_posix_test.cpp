// Setup and --remove-startup beside a real systemd user manager: the monitor
// that setup starts on a rig with the unit is the unit's, and removal stops
// it. Runs as its own CTest entry inside scripts/with-user-manager.sh, which
// starts the manager with a fresh home; elsewhere it skips.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::binDir;
using testing::readFile;

std::string systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/systemctl", "--user"});
  auto run = testing::runProgram(args, {{}, "", 30s, {}});
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout << run.Stderr;
  return run.Stdout;
}

std::string unitProperty(const std::string& name) {
  std::string value = systemctl({"show", "--property=" + name, "--value", "BrackwenMonitor.service"});
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The monitors running for the profile at home, found through /proc.
std::vector<int> monitorsOf(const fs::path& home) {
  const std::string marker = "HOME=" + home.string();
  const std::string monitor = (binDir() / "BrackwenMonitor").string();
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (fs::read_symlink(entry.path() / "exe", linkError) != monitor) continue;
    std::string environ = readFile(entry.path() / "environ");
    for (std::size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
      if (environ.compare(at, marker.size() + 1, marker + '\0') == 0) found.push_back(std::stoi(pid));
      if (environ.find('\0', at) == std::string::npos) break;
    }
  }
  return found;
}

std::int64_t uploads(const testing::devServerProcess& server) {
  auto devices = nlohmann::json::parse(server.state())["devices"];
  return devices.empty() ? 0 : devices[0]["uploads"].get<std::int64_t>();
}

TEST(userManagerEndToEnd, SetupStartsTheUnitsMonitorAndRemovalStopsIt) {
  const char* managerHome = std::getenv("BRACKWEN_USER_MANAGER_HOME");
  if (!managerHome) {
    GTEST_SKIP() << "needs a systemd user manager of its own: its CTest entry runs it inside "
                    "scripts/with-user-manager.sh, which needs root";
  }
  const fs::path home = managerHome;
  // Whatever happens, no monitor of this profile outlives the test.
  struct reaper {
    fs::path Home;
    ~reaper() {
      for (int pid : monitorsOf(Home)) ::kill(pid, SIGKILL);
    }
  } reap{home};
  testing::devServerProcess server{{"--interval", "5"}};
  // The unit's monitor has the manager's environment, not setup's: the
  // stand-in nvidia-smi reaches it the way environment.d would.
  const std::string path = "PATH=" + testing::fakeSMIDir().string() + ":/usr/bin:/bin";
  const std::string smi = testing::fakeSMIScript({"simulate 2"});
  systemctl({"set-environment", path, smi});
  const std::vector<std::string> env{path, smi};
  const std::string setupExe = (binDir() / "BrackwenMonitorSetup").string();
  const std::string running =
      "Monitor is running in the background. Logs are stored in your local BrackwenMonitor folder.\n";

  auto first = testing::runProgram({setupExe, "--server", server.URL}, {env, server.newCode() + "\n\n", 60s, {}});
  ASSERT_EQ(first.ExitCode, 0) << first.Stdout << first.Stderr;
  EXPECT_TRUE(first.Stdout.ends_with("Windows startup enabled for this user.\n" + running)) << first.Stdout;
  EXPECT_EQ(first.Stderr, "");
  EXPECT_EQ(unitProperty("ActiveState"), "active");
  int unitPid = std::stoi(unitProperty("MainPID"));
  EXPECT_EQ(monitorsOf(home), std::vector<int>{unitPid}) << "setup started a monitor besides the unit's";
  // The unit's monitor uploads.
  for (int i = 0; i < 150 && uploads(server) < 1; ++i) std::this_thread::sleep_for(200ms);
  EXPECT_GE(uploads(server), 1);

  // Setup on the paired rig: the unit's monitor is replaced, not joined.
  auto again = testing::runProgram({setupExe}, {env, "", 60s, {}});
  ASSERT_EQ(again.ExitCode, 0) << again.Stdout << again.Stderr;
  EXPECT_EQ(again.Stdout, running);
  int restartedPid = std::stoi(unitProperty("MainPID"));
  EXPECT_NE(restartedPid, unitPid);
  EXPECT_EQ(monitorsOf(home), std::vector<int>{restartedPid});

  // Removal takes the entry and the monitor together, saying no more than its line.
  auto removed = testing::runProgram({setupExe, "--remove-startup"}, {env, "", 60s, {}});
  EXPECT_EQ(removed.ExitCode, 0) << removed.Stderr;
  EXPECT_EQ(removed.Stdout, "Windows startup entry removed.\n");
  EXPECT_EQ(removed.Stderr, "");
  EXPECT_EQ(unitProperty("ActiveState"), "inactive");
  EXPECT_EQ(monitorsOf(home), std::vector<int>{});
  EXPECT_FALSE(fs::exists(home / ".config/systemd/user/BrackwenMonitor.service"));

  // Without the unit, setup starts the monitor itself, as a process of its own.
  auto direct = testing::runProgram({setupExe}, {env, "", 60s, {}});
  ASSERT_EQ(direct.ExitCode, 0) << direct.Stdout << direct.Stderr;
  std::vector<int> own;
  for (int i = 0; i < 50 && own.empty(); ++i, std::this_thread::sleep_for(100ms)) own = monitorsOf(home);
  EXPECT_EQ(own.size(), 1u);
  EXPECT_EQ(unitProperty("ActiveState"), "inactive");
}

}  // namespace
}  // namespace brackwen
