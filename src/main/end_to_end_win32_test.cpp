// The two Windows executables as a user runs them, under Windows or Wine,
// against brackwen-devserver on loopback (started outside the test, its URL in
// the file that BRACKWEN_DEVSERVER_URL_FILE names) with the stand-in nvidia-smi.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/http.h"
#include "platform/win32.h"
#include "service/exchange.h"
#include "state/config.h"
#include "testing/env_guard.h"
#include "testing/suite_shares.h"
#include "testing/testing-win32.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::setEnv;

std::string utf8(const fs::path& path) { return toUTF8(path.wstring()); }

std::string program(const char* name) { return utf8(testing::binDir() / name); }

std::string regExe() {
  wchar_t folder[MAX_PATH];
  ::GetSystemDirectoryW(folder, MAX_PATH);
  return utf8(fs::path(folder) / L"reg.exe");
}

const char* runKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Writes the Run key and ends every BrackwenMonitor.exe of the prefix.
BRACKWEN_SUITE_SHARES(windowsEndToEnd, testing::runKey, testing::monitorProcesses);

struct windowsEndToEnd : ::testing::Test {
  testing::envGuard Guard{{"PATH", "FAKE_SMI_SCRIPT"}};
  testing::tempHome Home;
  std::string URL;

  void SetUp() override {
    auto file = getEnv("BRACKWEN_DEVSERVER_URL_FILE");
    ASSERT_TRUE(file) << "BRACKWEN_DEVSERVER_URL_FILE is not set";
    URL = testing::readFile(testing::pathFromUTF8(*file));
    ASSERT_FALSE(URL.empty()) << "no brackwen-devserver URL in " << *file;
    setEnv("PATH", utf8(testing::fakeSMIDir()) + ";" + getEnv("PATH").value_or(""));
    setEnv("FAKE_SMI_SCRIPT", "simulate 1");
    testing::runProgram({regExe(), "delete", runKey, "/v", "BrackwenMonitor", "/f"});
  }

  // A fresh one-time pairing code from the service, asked for over WinHTTP.
  std::string newCode() {
    std::string origin = URL.substr(0, URL.find('/', URL.find("//") + 2));
    auto reply = sendHTTP(httpRequest{true, origin + "/codes", hopTarget(origin + "/codes").value(), {}, "", 10s});
    EXPECT_TRUE(reply) << errorText(reply.error());
    if (!reply) return {};
    auto start = reply->Body.find(":\"");
    auto end = reply->Body.rfind('"');
    return reply->Body.substr(start + 2, end - start - 2);
  }

  std::string log() { return testing::readFile(Home.dataFolder() / "monitor.log"); }

  // Waits until the log holds text, at most bound.
  bool logShows(const std::string& text, std::chrono::seconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // Ends the monitor that setup started, and any other of the prefix. One
  // that has only just started may not be listed yet: the list is read until
  // it shows one (at most 10 s), then every monitor listed is ended until none
  // is left. One that outlived this would keep Wine, and so the test run,
  // from ending.
  void stopMonitors() {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (testing::processesNamed(L"BrackwenMonitor.exe").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(testing::endProcessesNamed(L"BrackwenMonitor.exe", 20s)) << "a BrackwenMonitor.exe outlived the test";
  }
};

TEST_F(windowsEndToEnd, SetupPairsStartsTheMonitorAndRegistersIt) {
  std::string code = newCode();
  ASSERT_FALSE(code.empty());
  testing::runOptions options;
  options.Stdin = code + "\r\ny\r\n";
  auto setup = testing::runProgram({program("BrackwenMonitorSetup.exe"), "--server", URL}, options);
  stopMonitors();
  ASSERT_EQ(setup.ExitCode, 0) << setup.Stdout << setup.Stderr;
  EXPECT_NE(setup.Stdout.find("Rig paired successfully.\n"), std::string::npos) << setup.Stdout;
  EXPECT_NE(setup.Stdout.find("Windows startup enabled for this user.\n"), std::string::npos) << setup.Stdout;
  EXPECT_NE(setup.Stdout.find("Monitor is running in the background."), std::string::npos) << setup.Stdout;
  EXPECT_EQ(setup.Stdout.find('\r'), std::string::npos);

  // The Run key holds the monitor beside setup, quoted, with --background.
  auto shown = testing::runProgram({regExe(), "query", runKey, "/v", "BrackwenMonitor"});
  EXPECT_NE(shown.Stdout.find("\"" + program("BrackwenMonitor.exe") + "\" --background"), std::string::npos)
      << shown.Stdout;

  // The token is stored DPAPI-protected and loads back.
  auto loaded = loadConfig();
  ASSERT_TRUE(loaded) << errorText(loaded.error());
  ASSERT_TRUE(loaded->has_value());
  ASSERT_FALSE((*loaded)->Token.empty());
  std::string file = testing::readFile(Home.dataFolder() / "config.json");
  EXPECT_EQ(file.find((*loaded)->Token), std::string::npos) << file;

  // The monitor uploads on its own: with --once, and as the startup entry starts it.
  auto once = testing::runProgram({program("BrackwenMonitor.exe"), "--background", "--once"});
  EXPECT_EQ(once.ExitCode, 0) << log();

  // --remove-startup removes that value only.
  testing::runProgram({regExe(), "add", runKey, "/v", "OtherProgram", "/t", "REG_SZ", "/d", "other.exe", "/f"});
  auto removed = testing::runProgram({program("BrackwenMonitorSetup.exe"), "--remove-startup"});
  EXPECT_EQ(removed.ExitCode, 0) << removed.Stderr;
  EXPECT_EQ(removed.Stdout, "Windows startup entry removed.\n");
  auto after = testing::runProgram({regExe(), "query", runKey});
  EXPECT_EQ(after.Stdout.find("BrackwenMonitor"), std::string::npos) << after.Stdout;
  EXPECT_NE(after.Stdout.find("OtherProgram"), std::string::npos) << after.Stdout;
  testing::runProgram({regExe(), "delete", runKey, "/v", "OtherProgram", "/f"});
}

// The Run key value, read as UTF-16 and given back in UTF-8; empty when missing.
std::string runValue() {
  wchar_t value[2048];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"BrackwenMonitor",
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return {};
  }
  return toUTF8(value);
}

TEST_F(windowsEndToEnd, SetupInAFolderWithNonASCIILettersFindsAndRegistersItsMonitor) {
  // Letters outside every ANSI code page, and some inside the Western one.
  fs::path folder = Home.Root / L"\u00dcberwachung \u76e3\u8996";
  fs::create_directories(folder);
  fs::copy_file(testing::binDir() / L"BrackwenMonitorSetup.exe", folder / L"BrackwenMonitorSetup.exe");
  fs::copy_file(testing::binDir() / L"BrackwenMonitor.exe", folder / L"BrackwenMonitor.exe");
  std::string code = newCode();
  ASSERT_FALSE(code.empty());
  testing::runOptions options;
  options.Stdin = code + "\r\ny\r\n";
  auto setup = testing::runProgram({utf8(folder / L"BrackwenMonitorSetup.exe"), "--server", URL}, options);
  stopMonitors();
  ASSERT_EQ(setup.ExitCode, 0) << setup.Stdout << setup.Stderr;
  EXPECT_NE(setup.Stdout.find("Monitor is running in the background."), std::string::npos) << setup.Stdout;
  EXPECT_EQ(runValue(), "\"" + utf8(folder / L"BrackwenMonitor.exe") + "\" --background");
}

// A monitor in a folder that other users may write, as a .zip unpacked under
// C:\ gives: setup warns once, naming the folder, registers and starts it.
TEST_F(windowsEndToEnd, SetupInAFolderOthersMayWriteWarnsOnceAndGoesOn) {
  fs::path folder = Home.Root / L"unpacked";
  fs::create_directories(folder);
  fs::copy_file(testing::binDir() / L"BrackwenMonitorSetup.exe", folder / L"BrackwenMonitorSetup.exe");
  fs::copy_file(testing::binDir() / L"BrackwenMonitor.exe", folder / L"BrackwenMonitor.exe");
  ASSERT_TRUE(testing::grantFolderWrite(folder, L"S-1-1-0"));  // Everyone
  std::string code = newCode();
  ASSERT_FALSE(code.empty());
  testing::runOptions options;
  options.Stdin = code + "\r\ny\r\n";
  auto setup = testing::runProgram({utf8(folder / L"BrackwenMonitorSetup.exe"), "--server", URL}, options);
  stopMonitors();
  ASSERT_EQ(setup.ExitCode, 0) << setup.Stdout << setup.Stderr;
  const std::string warning = "Warning: other users of this computer can change the files in " + utf8(folder) +
                              ", so they could replace the monitor; the Brackwen Monitor installer puts it in a "
                              "folder of your own.\n";
  auto at = setup.Stdout.find(warning);
  EXPECT_NE(at, std::string::npos) << setup.Stdout;
  EXPECT_EQ(setup.Stdout.find("Warning:", at + 1), std::string::npos) << setup.Stdout;
  EXPECT_NE(setup.Stdout.find("Windows startup enabled for this user.\n"), std::string::npos) << setup.Stdout;
  EXPECT_NE(setup.Stdout.find("Monitor is running in the background."), std::string::npos) << setup.Stdout;
  EXPECT_EQ(runValue(), "\"" + utf8(folder / L"BrackwenMonitor.exe") + "\" --background");
}

TEST_F(windowsEndToEnd, TheBackgroundMonitorUploadsAndLogs) {
  std::string code = newCode();
  ASSERT_FALSE(code.empty());
  testing::runOptions options;
  options.Stdin = code + "\nn\n";
  auto setup = testing::runProgram({program("BrackwenMonitorSetup.exe"), "--server", URL, "--once"}, options);
  ASSERT_EQ(setup.ExitCode, 0) << setup.Stdout << setup.Stderr;

  // Setup starts the monitor hidden and does not wait; it uploads at once and
  // then every 5 seconds (the interval the service gave), logging each later one.
  auto started = testing::runProgram({program("BrackwenMonitorSetup.exe")});
  EXPECT_EQ(started.ExitCode, 0) << started.Stderr;
  EXPECT_EQ(started.Stdout,
            "Monitor is running in the background. Logs are stored in your local BrackwenMonitor folder.\n");
  bool uploaded = logShows("uploaded telemetry: 1 GPU(s)\n", 30s);
  stopMonitors();
  EXPECT_TRUE(uploaded) << log();

  // nvidia-smi started from the monitor, which has no console, gets none.
  fs::path report = Home.Root / "console.txt";
  setEnv("FAKE_SMI_SCRIPT", "console " + utf8(report) + "\nout GPU-1, RTX, 100, 10, 5, 40, 80\\n");
  auto once = testing::runProgram({program("BrackwenMonitor.exe"), "--background", "--once"});
  EXPECT_EQ(once.ExitCode, 0) << log();
  EXPECT_EQ(testing::readFile(report), "none\n");
}

TEST_F(windowsEndToEnd, AnUnpairedMonitorStopsWithItsReason) {
  auto run = testing::runProgram({program("BrackwenMonitor.exe"), "--background"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stderr, "Brackwen Monitor stopped: this rig is not paired; run BrackwenMonitorSetup.exe first\n");
  EXPECT_NE(log().find(" monitor stopped: this rig is not paired"), std::string::npos) << log();
}

// A monitor ended while nvidia-smi runs takes nvidia-smi, and what that
// started, with it: they run in a job that ends when its last handle closes.
TEST_F(windowsEndToEnd, AMonitorEndedMidQueryLeavesNoNvidiaSmiBehind) {
  ASSERT_TRUE(saveConfig(monitorConfig{"dev-ended", "tok-ended-123", normalizeServerURL(URL).value(), "0.1.0", 60}));
  fs::path pidFile = Home.Root / "child.pid";
  setEnv("FAKE_SMI_SCRIPT", "fork-hang " + utf8(pidFile) + "\nhang\n");
  testing::runOptions options;
  options.Timeout = 8s;
  auto run = testing::runProgram({program("BrackwenMonitor.exe"), "--background", "--once"}, options);
  EXPECT_TRUE(run.TimedOut);
  std::string pid = testing::readFile(pidFile);
  ASSERT_FALSE(pid.empty()) << "nvidia-smi's child never started";
  ownedHandle child(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid))));
  if (child.valid()) {
    EXPECT_EQ(::WaitForSingleObject(child.Value, 5000), WAIT_OBJECT_0) << "nvidia-smi's child outlived the monitor";
  }
}

// Monitors ended just after they start, often while they start nvidia-smi:
// none leaves an nvidia-smi behind, as one would that was started and not yet
// in its job (about one start in ten of these, when that could happen).
TEST_F(windowsEndToEnd, MonitorsEndedAsTheyStartLeaveNoNvidiaSmiBehind) {
  ASSERT_TRUE(saveConfig(monitorConfig{"dev-ended", "tok-ended-123", normalizeServerURL(URL).value(), "0.1.0", 60}));
  setEnv("FAKE_SMI_SCRIPT", "hang\n");
  auto before = testing::orphansNamed(L"nvidia-smi.exe");
  for (int i = 0; i < 120; ++i) {
    testing::runOptions options;
    options.Timeout = std::chrono::milliseconds(100 + i * 37 % 400);
    testing::runProgram({program("BrackwenMonitor.exe"), "--background", "--once"}, options);
  }
  // Other suites run nvidia-smi too, but their parent, the test program, runs
  // on. Those of a monitor that was ended go with its job within a moment.
  std::this_thread::sleep_for(2s);
  std::vector<unsigned long> left;
  for (unsigned long pid : testing::orphansNamed(L"nvidia-smi.exe")) {
    if (!std::ranges::count(before, pid)) left.push_back(pid);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " nvidia-smi left behind";
  for (unsigned long pid : left) {
    ownedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (process.valid()) ::TerminateProcess(process.Value, 1);
  }
}

// nvidia-smi's output reaches the console and the log escaped, as one line.
TEST_F(windowsEndToEnd, OutsideTextStaysOnOneLine) {
  ASSERT_TRUE(saveConfig(monitorConfig{"dev-escape", "tok-escape-123", normalizeServerURL(URL).value(), "0.1.0", 60}));
  setEnv("FAKE_SMI_SCRIPT", "out failed\\n\x1b[2J2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\\r\\n\nexit 6\n");
  auto run = testing::runProgram({program("BrackwenMonitor.exe"), "--background", "--once"});
  const std::string message =
      "NVIDIA telemetry query failed: failed\\n\\x1b[2J2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)";
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stderr, "Brackwen Monitor stopped: " + message + "\n");
  auto logged = testing::splitLines(log());
  ASSERT_EQ(logged.size(), 1u) << log();
  EXPECT_EQ(logged[0].substr(20), "monitor stopped: " + message);
}

// Each run of setup starts a monitor; those that find another monitor of the
// user running end at once with one log line, so one monitor is left.
TEST_F(windowsEndToEnd, ThreeSetupRunsLeaveOneMonitor) {
  std::string code = newCode();
  ASSERT_FALSE(code.empty());
  testing::runOptions options;
  options.Stdin = code + "\nn\n";
  auto paired = testing::runProgram({program("BrackwenMonitorSetup.exe"), "--server", URL, "--once"}, options);
  ASSERT_EQ(paired.ExitCode, 0) << paired.Stdout << paired.Stderr;
  for (int i = 0; i < 3; ++i) {
    auto run = testing::runProgram({program("BrackwenMonitorSetup.exe")});
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  }
  const std::string ends = " monitor already running; this one ends\n";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  auto endings = [&] {
    std::string text = log();
    int n = 0;
    for (auto at = text.find(ends); at != std::string::npos; at = text.find(ends, at + 1)) ++n;
    return n;
  };
  while (endings() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  // The two that found the lock held end right after their line.
  auto running = testing::processesNamed(L"BrackwenMonitor.exe");
  while (running.size() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    running = testing::processesNamed(L"BrackwenMonitor.exe");
  }
  std::string logged = log();
  stopMonitors();
  EXPECT_EQ(endings(), 2) << logged;
  EXPECT_EQ(testing::splitLines(logged).size(), 2u) << logged;
  EXPECT_EQ(running.size(), 1u);
}

}  // namespace
}  // namespace brackwen
