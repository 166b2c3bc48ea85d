// What another user could plant in the profile, what the programs create, and
// outside text on its way to the log and the terminal, end to end with the
// built executables.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "state/config.h"
#include "state/log.h"
#include "testing/fault_rig.h"
#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::faultRig;
using testing::readFile;
using testing::runResult;
using testing::writeFile;

const std::string& token = testing::faultToken;
// Used to count the lines of the log and of standard error.
const auto& lines = testing::splitLines;

// What one path of the profile is, without following links: type, mode,
// owner and, for a regular file other than the log, its content.
std::map<fs::path, std::string> profileEntries(const fs::path& root, const fs::path& log) {
  std::map<fs::path, std::string> out;
  // Iterator errors go to ec instead of throwing. A profile that cannot be walked gives a partial
  // map rather than an exception.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    // lstat records a planted link as the link itself and never opens its target. Paths that
    // vanish during the walk are skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // Mode and owner together show type, permission and ownership changes. The log's content is
    // left out because a refusal may append to it.
    std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode) && it->path() != log) entry += " " + readFile(it->path());
    // The link's target text is recorded, so pointing the link somewhere else counts as a change.
    if (S_ISLNK(st.st_mode)) entry += " -> " + fs::read_symlink(it->path()).string();
    out[it->path()] = entry;
  }
  return out;
}

// A folder or file in the profile that another user could have planted: a
// link, a FIFO, another owner, a folder that others may write. Both
// executables refuse it at once with one line naming the path and what is
// wrong, follow nothing, wait on nothing and change nothing.
struct plantedCase {
  std::string name;
  // Runs after pairing, so it alters a profile that already holds the data folder, config.json and
  // the key folder.
  std::function<void()> plant;
  std::string message;  // the standard-error line without its line feed
  bool logOpens;        // the refusal comes after the log is open, and is logged
};

// Bashrc is a bystander file. No run may change it, even through a planted link.
struct plantedRig : faultRig {
  fs::path Data = Home.dataFolder();
  fs::path Config = Data / "config.json";
  fs::path Keys = Home.DataHome / "BrackwenMonitor";
  fs::path Bashrc = Home.Root / ".bashrc";

  // Runs each case against both executables. Each run must end with status 1, empty standard
  // output and the exact one-line standard error, and the profile must match its earlier snapshot
  // except for the log when the case opens it.
  void check(const std::vector<plantedCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      for (std::string program : {"BrackwenMonitor", "BrackwenMonitorSetup"}) {
        SCOPED_TRACE(program);
        // The profile is rebuilt for each program, because the earlier run may have changed it.
        fs::remove_all(Home.Root);
        fs::create_directories(Home.Root);
        pairTo("http://127.0.0.1:1/api");
        writeFile(Bashrc, "# the user's shell start-up\n");
        c.plant();
        auto before = profileEntries(Home.Root, logPath());
        struct stat st;
        // Only a regular log is read back, since reading a FIFO would block.
        const bool logIsFile = ::lstat(logPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const std::string logBefore = logIsFile ? readFile(logPath()) : "";
        auto r = program == "BrackwenMonitor" ? monitorOnce() : run(program, {"--once"});
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Stdout, "");
        EXPECT_EQ(r.Stderr, c.message + "\n");
        if (c.logOpens) {
          const std::string prefix = "Brackwen Monitor stopped: ";
          ASSERT_TRUE(c.message.starts_with(prefix));
          // Skips the log's earlier content and the 20 bytes that precede each message, leaving
          // only the line this run appended.
          EXPECT_EQ(readFile(logPath()).substr(logBefore.size() + 20),
                    "monitor stopped: " + c.message.substr(prefix.size()) + "\n");
        } else if (logIsFile) {
          // The log was never opened, so an existing regular log must be unchanged byte for byte.
          EXPECT_EQ(readFile(logPath()), logBefore);
        }
        auto after = profileEntries(Home.Root, logPath());
        // Uses the comma operator, so both erasures happen only when the case opens the log, which
        // the run may create.
        if (c.logOpens) after.erase(logPath()), before.erase(logPath());
        EXPECT_EQ(after, before);
        EXPECT_EQ(readFile(Bashrc), "# the user's shell start-up\n");
      }
    }
  }
};

TEST_F(plantedRig, PlantedFilesAndFoldersAreRefused) {
  const std::string logFailed = "Could not open monitor log: ";
  const std::string stopped = "Brackwen Monitor stopped: ";
  const std::string log = logPath().string();
  // Moves the real folder to the sibling "elsewhere" and puts a directory link at the old path, so
  // the link leads to the real contents.
  auto moveAside = [](const fs::path& folder) {
    fs::path real = folder.parent_path() / "elsewhere";
    fs::rename(folder, real);
    fs::create_directory_symlink(real, folder);
  };
  // Cases with false fail while the log opens, before configuration is read; the others are
  // refused later and are logged. perms::all gives mode 0777, and owner_all|group_all gives 0770.
  check({
      {"data folder writable by others", [&] { fs::permissions(Data, fs::perms::all); },
       logFailed + "folder " + Data.string() + " is writable by group or others (mode 0777)", false},
      {"data folder writable by the group", [&] { fs::permissions(Data, fs::perms::owner_all | fs::perms::group_all); },
       logFailed + "folder " + Data.string() + " is writable by group or others (mode 0770)", false},
      {"data folder is a symbolic link", [&] { moveAside(Data); },
       logFailed + "folder " + Data.string() + " is a symbolic link", false},
      {"data folder is a dangling symbolic link",
       [&] {
         // The link's target is never created, so the refusal cannot depend on the target
         // existing.
         fs::remove_all(Data);
         fs::create_directory_symlink(Home.Root / "nowhere", Data);
       },
       logFailed + "folder " + Data.string() + " is a symbolic link", false},
      {"monitor.log leads to the shell start-up file", [&] { fs::create_symlink(Bashrc, logPath()); },
       logFailed + "file " + log + " is a symbolic link", false},
      {"monitor.log leads nowhere yet", [&] { fs::create_symlink(Home.Root / "made-by-us", logPath()); },
       logFailed + "file " + log + " is a symbolic link", false},
      {"monitor.log is a FIFO", [&] { ASSERT_EQ(::mkfifo(logPath().c_str(), 0600), 0); },
       logFailed + "open " + log + ": No such device or address", false},
      {"config.json is a FIFO",
       [&] {
         // mkfifo fails on an existing path. A failed ASSERT inside this lambda returns only from
         // the lambda.
         fs::remove(Config);
         ASSERT_EQ(::mkfifo(Config.c_str(), 0600), 0);
       },
       stopped + "file " + Config.string() + " is not a regular file", true},
      {"config.json is a symbolic link",
       [&] {
         // The link leads to the real configuration under another name, and it must still be
         // refused.
         fs::rename(Config, Data / "real.json");
         fs::create_symlink(Data / "real.json", Config);
       },
       stopped + "file " + Config.string() + " is a symbolic link", true},
      {"key folder writable by others", [&] { fs::permissions(Keys, fs::perms::all); },
       stopped + "Windows token unprotection failed: folder " + Keys.string() +
           " is writable by group or others (mode 0777)",
       true},
      {"key folder is a symbolic link", [&] { moveAside(Keys); },
       stopped + "Windows token unprotection failed: folder " + Keys.string() + " is a symbolic link", true},
  });
}

// The lock file of a monitor loop is opened as the other data files are: a
// link or a FIFO planted in its place is refused, and nothing is followed.
TEST_F(faultRig, APlantedLockFileIsRefused) {
  const fs::path lock = Home.dataFolder() / "monitor.lock";
  const fs::path bashrc = Home.Root / ".bashrc";
  struct {
    const char* Name;
    std::function<void()> Plant;
    std::string Message;
  } cases[] = {
      {"a link to the shell start-up file", [&] { fs::create_symlink(bashrc, lock); },
       "lock file " + lock.string() + " is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "lock file " + lock.string() + " is not a regular file"},
  };
  // Each case starts from a fresh paired profile with the lock planted before the run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Home.Root);
    fs::create_directories(Home.Root);
    pairTo("http://127.0.0.1:1/api");
    writeFile(bashrc, "# the user's shell start-up\n");
    c.Plant();
    auto before = files();
    // --background without --once; expectStopped checks the message and that the files are
    // unchanged.
    auto r = run("BrackwenMonitor", {"--background"});
    expectStopped(r, c.Message, before);
    EXPECT_EQ(readFile(bashrc), "# the user's shell start-up\n");
  }
}

// Another owner can only be given by root.
TEST_F(plantedRig, FilesAndFoldersOfAnotherUserAreRefused) {
  // lchown to another owner needs root, so other users skip instead of failing.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user; these cases are not run";
  const std::string logFailed = "Could not open monitor log: ";
  const std::string stopped = "Brackwen Monitor stopped: ";
  // lchown changes the entry itself, not a link's target. The fixed ids differ from root, which
  // runs this test.
  auto giveAway = [](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), 12345, 12345), 0); };
  check({
      {"data folder of another user", [&] { giveAway(Data); },
       logFailed + "folder " + Data.string() + " belongs to another user", false},
      {"monitor.log of another user",
       [&] {
         // An empty log is written first so there is a file to give away.
         writeFile(logPath(), "");
         giveAway(logPath());
       },
       logFailed + "file " + logPath().string() + " belongs to another user", false},
      {"config.json of another user", [&] { giveAway(Config); },
       stopped + "file " + Config.string() + " belongs to another user", true},
      {"key folder of another user", [&] { giveAway(Keys); },
       stopped + "Windows token unprotection failed: folder " + Keys.string() + " belongs to another user", true},
  });
}

// A data folder that the program creates is the user's alone, and so are its files.
TEST_F(faultRig, CreatedFoldersAndFilesArePrivate) {
  pairTo("http://127.0.0.1:1/api");
  (void)monitorOnce();
  auto mode = [](const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits, so 0700
    // means owner access only.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(Home.dataFolder()), 0700u);
  EXPECT_EQ(mode(Home.dataFolder() / "config.json"), 0600u);
  EXPECT_EQ(mode(logPath()), 0600u);
  EXPECT_EQ(mode(Home.DataHome / "BrackwenMonitor"), 0700u);
  EXPECT_EQ(mode(Home.DataHome / "BrackwenMonitor" / "token.key"), 0600u);
}

// Text from the service or nvidia-smi reaches the console and the log as one
// line with its control characters escaped, and cut after 512 bytes.
TEST_F(faultRig, OutsideTextStaysOnOneLine) {
  // The text holds a line feed, a fake log line, a terminal escape and bytes outside ASCII.
  // escaped is the single line that the console and the log must show instead.
  const std::string forged =
      "revoked\n2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\x1b]0;owned\x07\xe2\x80\xa8\xc2\x9b";
  const std::string escaped =
      "revoked\\n2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\\x1b]0;owned\\x07\\u2028\\u009b";
  testing::testServer server;
  // Builds a handler that answers 403 with the text as the JSON error field.
  auto refuse = [](std::string text) {
    return [text](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content(nlohmann::json{{"error", text}}.dump(), "application/json");
    };
  };
  server.on("POST", "/forge", refuse(forged));
  // 900,000 bytes: the message keeps 512 and reports the other 899,488.
  server.on("POST", "/huge", refuse(std::string(900'000, 'x')));
  // Accepts uploads, so in the nvidia-smi cases the failing query is the only failure.
  server.on("POST", "/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  server.start();
  const fs::path failing = Home.Root / "smi-output";
  const fs::path flood = Home.Root / "smi-flood";
  writeFile(failing, "NVIDIA-SMI has failed\n\x1b[2J2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\n\xff\n");
  // 100,000 bytes: 512 are kept and 99,488 are reported.
  writeFile(flood, std::string(100'000, 'e'));
  const std::vector<std::string> failingSMI{"FAKE_SMI_SIMULATE=", "FAKE_SMI_EXIT=6"};
  struct {
    std::string name, url;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {"refusal that forges a line and drives the terminal",
       server.url("/forge"),
       {},
       "Brackwen rejected the request: " + escaped},
      {"refusal of 900 KB",
       server.url("/huge"),
       {},
       "Brackwen rejected the request: " + std::string(512, 'x') + "... (899488 more bytes)"},
      {"nvidia-smi that forges a line",
       server.url("/api"),
       {"FAKE_SMI_FIXTURE=" + failing.string()},
       "NVIDIA telemetry query failed: NVIDIA-SMI has failed\\n\\x1b[2J2026/01/01 00:00:00 uploaded telemetry: 9 "
       "GPU(s)\\n\\xff"},
      {"nvidia-smi that fails at length",
       server.url("/api"),
       {"FAKE_SMI_FIXTURE=" + flood.string()},
       "NVIDIA telemetry query failed: " + std::string(512, 'e') + "... (99488 more bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pairTo(c.url);
    // The log is removed so that the single line counted afterwards belongs to this case.
    fs::remove(logPath());
    auto before = files();
    auto env = c.env;
    // The fake tool's variables are added only to cases that set a fixture; the service cases keep
    // the default environment.
    if (!env.empty()) env.insert(env.end(), failingSMI.begin(), failingSMI.end());
    auto r = monitorOnce(env);
    expectStopped(r, c.message, before);
    EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: " + c.message + "\n");
    EXPECT_EQ(lines(readFile(logPath())).size(), 1u);
  }
}

// The device identifier that pairing returns is printed escaped.
TEST_F(faultRig, DeviceIDIsPrintedEscaped) {
  testing::testServer server;
  server.on("POST", "/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"paired":true,"deviceId":"rig\u2028one","token":"tok-1234","uploadIntervalSeconds":60,)"
                    R"("accepted":true})",
                    "application/json");
  });
  server.start();
  // Standard input supplies a pairing code and then "n".
  auto r = run("BrackwenMonitorSetup", {"--server", server.url("/api"), "--once"}, {}, "CODE-1\nn\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find("\nDevice ID: rig\\u2028one\n"), std::string::npos) << r.Stdout;
}

// The logon entry of a monitor whose folder name is not UTF-8 would be a unit
// that systemd ignores: setup refuses it after pairing, and says so.
TEST_F(faultRig, InstallFolderThatIsNotUTF8IsRefused) {
  testing::devServerProcess server;
  // The folder name holds bytes that are not valid UTF-8. Both executables are copied into it, so
  // the monitor's path contains those bytes.
  const fs::path folder = Home.Root / "Gr\xfc\xdf";
  fs::create_directories(folder);
  for (std::string program : {"BrackwenMonitorSetup", "BrackwenMonitor"}) {
    fs::copy_file(testing::binDir() / program, folder / program);
  }
  // Runs the copied setup directly with a fresh code from the dev server, "y" for the following
  // prompt and a 60-second limit.
  auto r = testing::runProgram({(folder / "BrackwenMonitorSetup").string(), "--server", server.URL, "--once"},
                               {Env, server.newCode() + "\ny\n", 60s, {}});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: could not configure Windows startup: the monitor's path \"" +
                          Home.Root.string() +
                          "/Gr\\xfc\\xdf/BrackwenMonitor\" is not valid UTF-8, which a systemd "
                          "unit cannot hold\n");
  EXPECT_FALSE(r.Stdout.find("Windows startup enabled") != std::string::npos) << r.Stdout;
  EXPECT_EQ(lines(readFile(logPath())).size(), 1u);
  EXPECT_TRUE(fs::exists(Home.dataFolder() / "config.json"));  // paired and saved before the refusal
  // No systemd folder under the config home, so no unit was written.
  EXPECT_FALSE(fs::exists(Home.ConfigHome / "systemd"));
}

}  // namespace
}  // namespace brackwen
