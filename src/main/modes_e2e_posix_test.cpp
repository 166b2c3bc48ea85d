// The two executables run as a user runs them: a temporary profile, the
// stand-in nvidia-smi on PATH and brackwen-devserver on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "testing/e2e_rig.h"
#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::binDir;
using testing::devServerProcess;
using testing::readFile;
using testing::runResult;
using testing::tempHome;

const std::string openingLines =
    "Brackwen Monitor setup\n"
    "Open Brackwen in Chrome, go to Account & Pro, choose Add rig monitor, and create a pairing code.\n";
const std::string runningLine =
    "Monitor is running in the background. Logs are stored in your local BrackwenMonitor folder.\n";

const auto& lines = testing::splitLines;

// Log lines without their date and time.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& line : lines(log)) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

int count(const std::vector<std::string>& items, std::string_view prefix) {
  int n = 0;
  for (const auto& item : items) n += item.starts_with(prefix);
  return n;
}

// The running monitor processes whose profile is the given one: setup starts
// them in sessions of their own, so they are found through /proc (one that
// has ended and waits to be reaped has no command line and is not counted).
std::vector<int> monitorsOf(const tempHome& home) {
  const std::string marker = "XDG_CONFIG_HOME=" + home.ConfigHome.string();
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environ = readFile(entry.path() / "environ");
    std::string cmdline = readFile(entry.path() / "cmdline");
    if (cmdline.find("BrackwenMonitor") == std::string::npos) continue;
    std::istringstream vars(environ);
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == marker) pids.push_back(std::stoi(pid));
    }
  }
  return pids;
}

// Ends every monitor process whose profile is the given one.
void killMonitorsOf(const tempHome& home) {
  for (int pid : monitorsOf(home)) ::kill(pid, SIGKILL);
}

// The rig with brackwen-devserver, whose interval is 5 seconds; the monitors
// of the profile end with the test.
struct rigFixture : testing::e2eRig {
  devServerProcess Server{{"--interval", "5"}};

  ~rigFixture() override { killMonitorsOf(Home); }

  runResult setup(std::vector<std::string> args, std::string input = "", fs::path program = "BrackwenMonitorSetup") {
    return run(program, std::move(args), {}, std::move(input));
  }
  runResult monitor(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
    return run("BrackwenMonitor", std::move(args), {}, "", timeout);
  }
  nlohmann::json config() const { return nlohmann::json::parse(readFile(Home.dataFolder() / "config.json")); }
  nlohmann::json state() const { return nlohmann::json::parse(Server.state()); }
  int uploads() const {
    nlohmann::json now = state();
    int n = 0;
    for (const auto& d : now["devices"]) n += d["uploads"].get<int>();
    return n;
  }
  // Pairs quietly with --once and no startup entry; the rig is then paired.
  void pairOnce() {
    auto r = setup({"--server", Server.URL, "--once"}, Server.newCode() + "\nn\n");
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  }
};

TEST_F(rigFixture, FirstRunPairsInstallsTheStartupEntryAndStartsTheMonitor) {
  auto r = setup({"--server", Server.URL + "//"}, "  " + Server.newCode() + " \r\nYes\n");
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  nlohmann::json cfg = config();
  EXPECT_EQ(r.Stdout,
            openingLines + "Pairing code: Rig paired successfully.\nDevice ID: " + cfg["deviceId"].get<std::string>() +
                "\nStart automatically with Windows? [Y/n]: Windows startup enabled for this user.\n" + runningLine);
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(cfg["serverUrl"], Server.URL);
  EXPECT_EQ(cfg["uploadIntervalSeconds"], 5);
  EXPECT_TRUE(fs::exists(Home.ConfigHome / "systemd/user/BrackwenMonitor.service"));

  // The monitor started beside setup uploads at its start.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (uploads() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(uploads(), 1);
  nlohmann::json now = state();
  const auto& devices = now["devices"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["displayName"], "NVIDIA GeForce RTX 4090 rig");
  EXPECT_EQ(devices[0]["gpus"].size(), 2u);
  // Nothing was logged: setup writes no log line, and a first upload neither.
  EXPECT_EQ(log(), "");
}

TEST_F(rigFixture, AnswersOtherThanYesSkipTheStartupEntry) {
  auto r = setup({"--server", Server.URL, "--once"}, Server.newCode() + "\nnope\n");
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, openingLines + "Pairing code: Rig paired successfully.\nDevice ID: " +
                          config()["deviceId"].get<std::string>() + "\nStart automatically with Windows? [Y/n]: ");
  EXPECT_FALSE(fs::exists(Home.ConfigHome / "systemd"));
  // --once: one upload by setup itself, and no monitor.
  EXPECT_EQ(uploads(), 1);
}

TEST_F(rigFixture, EndOfInputAtTheStartupPromptMeansYes) {
  auto r = setup({"--server", Server.URL, "--once"}, Server.newCode());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_TRUE(r.Stdout.ends_with("[Y/n]: Windows startup enabled for this user.\n"));
}

TEST_F(rigFixture, PairedRigOnceUploadsSilently) {
  pairOnce();
  auto r = setup({"--once"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(uploads(), 2);
}

TEST_F(rigFixture, PairedRigTakesAnotherServerSilently) {
  pairOnce();
  nlohmann::json before = config();
  devServerProcess other{{"--interval", "5"}};
  // The other service does not know this rig's token: the upload is refused,
  // but the new URL is stored first and the credential is kept.
  auto r = setup({"--server", other.URL + "/", "--once"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_TRUE(r.Stderr.starts_with("Brackwen Monitor stopped: Brackwen rejected the request")) << r.Stderr;
  nlohmann::json after = config();
  EXPECT_EQ(after["serverUrl"], other.URL);
  EXPECT_EQ(after["deviceId"], before["deviceId"]);
  // The token is unchanged: back on the first service, the rig's uploads are accepted.
  auto back = setup({"--server", Server.URL, "--once"});
  EXPECT_EQ(back.ExitCode, 0) << back.Stderr;
  EXPECT_EQ(uploads(), 2);
}

TEST_F(rigFixture, PairedRigWithTheSameServerDoesNotRewriteTheFile) {
  pairOnce();
  std::string before = readFile(Home.dataFolder() / "config.json");
  std::this_thread::sleep_for(1100ms);  // a rewrite would change createdAt
  auto r = setup({"--server", Server.URL + "///", "--once"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(readFile(Home.dataFolder() / "config.json"), before);
}

TEST_F(rigFixture, SetupFailuresEndWithOneLineEach) {
  struct {
    const char* name;
    std::vector<std::string> env;  // replaces the rig's environment entries
    std::string input;
    std::string stdout_, error;
  } cases[] = {
      {"no nvidia-smi",
       {"PATH=/usr/bin:/bin"},
       "x\n",
       openingLines,
       "nvidia-smi was not found; install the NVIDIA driver before pairing this rig"},
      {"empty code", {}, " \n", openingLines + "Pairing code: ", "a pairing code is required"},
      {"end of input at the code", {}, "", openingLines + "Pairing code: ", "a pairing code is required"},
      {"unknown code", {}, "WRONG\n", openingLines + "Pairing code: ", "Brackwen rejected the request: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = Env;
    for (const auto& e : c.env) Env[0] = e;
    fs::remove(Home.dataFolder() / "monitor.log");
    auto r = setup({"--server", Server.URL}, c.input);
    Env = saved;
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stdout, c.stdout_);
    ASSERT_EQ(lines(r.Stderr).size(), 1u) << r.Stderr;
    EXPECT_TRUE(r.Stderr.starts_with("Brackwen Monitor stopped: " + c.error)) << r.Stderr;
    auto logged = messages(log());
    ASSERT_EQ(logged.size(), 1u) << log();
    EXPECT_EQ("Brackwen Monitor stopped: " + logged[0].substr(std::string("monitor stopped: ").size()) + "\n",
              r.Stderr);
    EXPECT_FALSE(fs::exists(Home.dataFolder() / "config.json"));
  }
}

TEST_F(rigFixture, RejectedServerFailsBeforeAnythingIsPrinted) {
  auto r = setup({"--server", "http://example.com"}, "code\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(
      r.Stderr,
      "Brackwen Monitor stopped: monitor server URL must use HTTPS; HTTP is allowed only for localhost testing\n");
}

TEST_F(rigFixture, MissingMonitorBesideSetupFailsAfterPairing) {
  fs::path alone = Home.Root / "alone";
  fs::create_directories(alone);
  fs::copy_file(binDir() / "BrackwenMonitorSetup", alone / "BrackwenMonitorSetup");
  auto r = setup({"--server", Server.URL}, Server.newCode() + "\nn\n", alone / "BrackwenMonitorSetup");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: background monitor executable is missing beside setup: stat " +
                          (alone / "BrackwenMonitor").string() + ": No such file or directory\n");
  EXPECT_TRUE(fs::exists(Home.dataFolder() / "config.json"));  // paired and saved before the failure
}

// A link named BrackwenMonitor that leads nowhere is a missing monitor.
TEST_F(rigFixture, DanglingLinkBesideSetupIsAMissingMonitor) {
  fs::path alone = Home.Root / "alone";
  fs::create_directories(alone);
  fs::copy_file(binDir() / "BrackwenMonitorSetup", alone / "BrackwenMonitorSetup");
  fs::create_symlink(Home.Root / "gone" / "BrackwenMonitor", alone / "BrackwenMonitor");
  auto r = setup({"--server", Server.URL}, Server.newCode() + "\nn\n", alone / "BrackwenMonitorSetup");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: background monitor executable is missing beside setup: stat " +
                          (alone / "BrackwenMonitor").string() + ": No such file or directory\n");
  EXPECT_EQ(r.Stdout.find(runningLine), std::string::npos) << r.Stdout;
}

// Setup registers and starts only a monitor that no other local user can
// replace: the file and every folder above it belong to the user or root and
// only they may write them, but for folders with the sticky bit. A refusal
// comes after the configuration is saved and before the startup entry is written
// or the monitor started.
TEST_F(rigFixture, MonitorThatOthersCouldReplaceIsNeitherRegisteredNorStarted) {
  const fs::path base = Home.Root / "install";
  struct row {
    const char* Name;
    std::function<fs::path(const fs::path&)> Arrange;  // makes the folder of setup under base, returns it
    std::string Refusal;                               // after the context; empty when setup goes on
  };
  auto copyBoth = [](const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* program : {"BrackwenMonitorSetup", "BrackwenMonitor"}) {
      fs::copy_file(binDir() / program, folder / program);
    }
    return folder;
  };
  const row rows[] = {
      {"folder open to all",
       [&](const fs::path& b) {
         auto f = copyBoth(b / "open");
         fs::permissions(f, fs::perms::all);
         return f;
       },
       "folder " + (base / "open").string() + " is writable by group or others (mode 0777)"},
      {"folder open to its group",
       [&](const fs::path& b) {
         auto f = copyBoth(b / "group");
         ::chmod(f.c_str(), 0775);
         return f;
       },
       "folder " + (base / "group").string() + " is writable by group or others (mode 0775)"},
      {"folder above open to all",
       [&](const fs::path& b) {
         auto f = copyBoth(b / "above" / "app");
         ::chmod((b / "above").c_str(), 0777);
         return f;
       },
       "folder " + (base / "above").string() + " is writable by group or others (mode 0777)"},
      {"monitor file open to its group",
       [&](const fs::path& b) {
         auto f = copyBoth(b / "file");
         ::chmod((f / "BrackwenMonitor").c_str(), 0775);
         return f;
       },
       "file " + (base / "file" / "BrackwenMonitor").string() + " is writable by group or others (mode 0775)"},
      {"monitor linked into an open folder",
       [&](const fs::path& b) {
         auto f = copyBoth(b / "linked");
         auto elsewhere = copyBoth(b / "elsewhere");
         ::chmod(elsewhere.c_str(), 0777);
         fs::remove(f / "BrackwenMonitor");
         fs::create_symlink(elsewhere / "BrackwenMonitor", f / "BrackwenMonitor");
         return f;
       },
       "folder " + (base / "elsewhere").string() + " is writable by group or others (mode 0777)"},
      {"sticky folder open to all",
       [&](const fs::path& b) {
         auto f = copyBoth(b / "sticky" / "app");
         ::chmod((b / "sticky").c_str(), 01777);
         return f;
       },
       ""},
      {"folder of another user",
       [&](const fs::path& b) {
         auto f = copyBoth(b / "theirs");
         if (::geteuid() == 0 && ::chown(f.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         return f;
       },
       ::geteuid() == 0 ? "folder " + (base / "theirs").string() + " belongs to another user" : ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    fs::remove(Home.dataFolder() / "config.json");
    fs::remove_all(Home.ConfigHome / "systemd");
    const fs::path folder = r.Arrange(base);
    auto run = setup({"--server", Server.URL}, Server.newCode() + "\ny\n", folder / "BrackwenMonitorSetup");
    EXPECT_TRUE(fs::exists(Home.dataFolder() / "config.json"));  // saved before the check
    if (r.Refusal.empty()) {
      EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
      EXPECT_NE(run.Stdout.find(runningLine), std::string::npos) << run.Stdout;
      EXPECT_TRUE(fs::exists(Home.ConfigHome / "systemd/user/BrackwenMonitor.service"));
    } else {
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_EQ(run.Stderr,
                "Brackwen Monitor stopped: background monitor executable could be replaced by another user: " +
                    r.Refusal + "\n");
      EXPECT_EQ(run.Stdout.find("Windows startup enabled"), std::string::npos) << run.Stdout;
      EXPECT_EQ(run.Stdout.find(runningLine), std::string::npos) << run.Stdout;
      EXPECT_FALSE(fs::exists(Home.ConfigHome / "systemd"));
      // A paired rig is refused the same way before its monitor is started.
      auto again = setup({}, "", folder / "BrackwenMonitorSetup");
      EXPECT_EQ(again.ExitCode, 1);
      EXPECT_EQ(again.Stdout, "");
      EXPECT_EQ(again.Stderr, run.Stderr);
    }
  }
  killMonitorsOf(Home);
  // Folders of others and open ones are left for the profile's removal.
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0700);
  }
}

TEST_F(rigFixture, SetupInAFolderWithNonASCIILettersFindsAndRegistersItsMonitor) {
  fs::path folder = Home.Root / "Überwachung 監視";
  fs::create_directories(folder);
  fs::copy_file(binDir() / "BrackwenMonitorSetup", folder / "BrackwenMonitorSetup");
  fs::copy_file(binDir() / "BrackwenMonitor", folder / "BrackwenMonitor");
  auto r = setup({"--server", Server.URL}, Server.newCode() + "\ny\n", folder / "BrackwenMonitorSetup");
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find(runningLine), std::string::npos) << r.Stdout;
  std::string unit = readFile(Home.ConfigHome / "systemd/user/BrackwenMonitor.service");
  EXPECT_NE(unit.find("\nExecStart=\"" + (folder / "BrackwenMonitor").string() + "\" \"--background\"\n"),
            std::string::npos)
      << unit;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (uploads() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(uploads(), 1);
}

// The startup entry of a monitor whose folder name is not UTF-8 would be a unit
// that systemd ignores: setup refuses it after pairing, and says so.
TEST_F(rigFixture, InstallFolderThatIsNotUTF8IsRefused) {
  const fs::path folder = Home.Root / "Gr\xfc\xdf";
  fs::create_directories(folder);
  for (std::string program : {"BrackwenMonitorSetup", "BrackwenMonitor"}) {
    fs::copy_file(testing::binDir() / program, folder / program);
  }
  auto r = setup({"--server", Server.URL, "--once"}, Server.newCode() + "\ny\n", folder / "BrackwenMonitorSetup");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: could not configure Windows startup: the monitor's path \"" +
                          Home.Root.string() +
                          "/Gr\\xfc\\xdf/BrackwenMonitor\" is not valid UTF-8, which a systemd "
                          "unit cannot hold\n");
  EXPECT_FALSE(r.Stdout.find("Windows startup enabled") != std::string::npos) << r.Stdout;
  EXPECT_EQ(lines(log()).size(), 1u);
  EXPECT_TRUE(fs::exists(Home.dataFolder() / "config.json"));  // paired and saved before the refusal
  EXPECT_FALSE(fs::exists(Home.ConfigHome / "systemd"));
}

TEST_F(rigFixture, MonitorOnceUploadsWithoutALogLine) {
  pairOnce();
  auto r = monitor({"--background", "--once", "--server", "http://ignored.example"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout + r.Stderr, "");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(uploads(), 2);
}

TEST_F(rigFixture, MonitorStartFailuresEndWithStatusOne) {
  struct {
    const char* name;
    bool pair;
    std::string smiScript;
    std::string error;
  } cases[] = {
      {"not paired", false, "exit 0", "this rig is not paired; run BrackwenMonitorSetup.exe first\n"},
      {"nvidia-smi fails", true, "err GPU is lost\\n\nexit 3", "NVIDIA telemetry query failed: GPU is lost\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pair) pairOnce();
    fs::remove(Home.dataFolder() / "monitor.log");
    Env.push_back(testing::fakeSMIScript({c.smiScript}));
    auto r = monitor({"--background"});
    Env.pop_back();
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: " + c.error);
    EXPECT_EQ(messages(log()), std::vector<std::string>{"monitor stopped: " + c.error.substr(0, c.error.size() - 1)});
  }
}

TEST_F(rigFixture, ServiceDownAtStartEndsTheMonitor) {
  pairOnce();
  // Point the rig at a port where nothing listens; setup stores the URL and
  // then fails its own upload.
  ASSERT_EQ(setup({"--server", "http://127.0.0.1:1/api/brackwen/monitor", "--once"}).ExitCode, 1);
  auto r = monitor({"--background"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(r.Stderr.starts_with("Brackwen Monitor stopped: could not reach Brackwen: ")) << r.Stderr;
}

// The loop: the first logged upload comes one interval after the start-up
// upload, never at start. Waits about seven seconds.
TEST_F(rigFixture, LoopLogsItsFirstUploadOneIntervalAfterStart) {
  pairOnce();
  auto started = std::chrono::system_clock::now();
  std::thread watcher([&] {
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(count(messages(log()), "uploaded telemetry"), 0) << "an upload was logged at start";
  });
  auto r = monitor({"--background"}, 7500ms);
  watcher.join();
  EXPECT_TRUE(r.TimedOut);  // the loop has no end of its own
  auto logged = messages(log());
  ASSERT_EQ(logged, std::vector<std::string>{"uploaded telemetry: 2 GPU(s)"}) << log();
  // Its time stamp is at least one interval (5 s, less a second of rounding) after start.
  std::tm tm{};
  std::istringstream(log().substr(0, 19)) >> std::get_time(&tm, "%Y/%m/%d %H:%M:%S");
  auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
  EXPECT_GE(at - std::chrono::floor<std::chrono::seconds>(started), 4s);
  EXPECT_EQ(uploads(), 1 + 2);  // pairing's --once upload, the start-up upload, one cycle
}

TEST_F(rigFixture, LoopLogsFailedCyclesAndGoesOn) {
  pairOnce();
  // The first run of the stand-in succeeds, every later one fails: the
  // start-up upload works and the cycle logs the failure.
  fs::path marker = Home.Root / "ran-once";
  Env.push_back(testing::fakeSMIScript({"fail-after-first " + marker.string(), "simulate 2"}));
  auto r = monitor({"--background"}, 7500ms);
  EXPECT_TRUE(r.TimedOut);
  auto logged = messages(log());
  ASSERT_EQ(logged.size(), 1u) << log();
  EXPECT_TRUE(logged[0].starts_with("telemetry unavailable: NVIDIA telemetry query failed: ")) << logged[0];
}

// Each run of setup starts a monitor; the ones that find another monitor of
// the user running end at once, so one monitor uploads, once.
TEST_F(rigFixture, ThreeSetupRunsLeaveOneMonitor) {
  pairOnce();
  for (int i = 0; i < 3; ++i) {
    auto r = setup({});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout, runningLine);
  }
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         (count(messages(log()), "monitor already running; this one ends") < 2 || uploads() < 2)) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(messages(log()), std::vector<std::string>(2, "monitor already running; this one ends")) << log();
  // A monitor that found the lock held logs its line and then ends: give its
  // exit (slow under a sanitizer's exit checks) the same bound.
  while (std::chrono::steady_clock::now() < deadline && monitorsOf(Home).size() > 1) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(monitorsOf(Home).size(), 1u);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(uploads(), 1 + 1);  // pairing's --once upload, one monitor's start-up upload
  EXPECT_EQ(monitorsOf(Home).size(), 1u);
}

}  // namespace
}  // namespace brackwen
