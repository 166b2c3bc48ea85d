// The files and folders of the profile, end to end with the built
// executables: what another user could plant in it, broken or missing state
// files, a full disk, what the programs create, and many processes writing the
// one log. Each refused run ends with the system's own message and changes
// nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "state/log.h"
#include "testing/e2e_rig.h"
#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

using profileFaults = testing::e2eRig;

const auto& lines = testing::splitLines;

// What one path of the profile is, without following links: type, mode,
// owner and, for a regular file other than the log, its content.
std::map<fs::path, std::string> profileEntries(const fs::path& root, const fs::path& log) {
  std::map<fs::path, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode) && it->path() != log) entry += " " + readFile(it->path());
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
  std::function<void()> plant;
  std::string message;  // the standard-error line without its line feed
  bool logOpens;        // the refusal comes after the log is open, and is logged
};

struct plantedRig : testing::e2eRig {
  fs::path Data = Home.dataFolder();
  fs::path Config = Data / "config.json";
  fs::path Keys = Home.DataHome / "BrackwenMonitor";
  fs::path Bashrc = Home.Root / ".bashrc";

  void check(const std::vector<plantedCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      for (std::string program : {"BrackwenMonitor", "BrackwenMonitorSetup"}) {
        SCOPED_TRACE(program);
        fs::remove_all(Home.Root);
        fs::create_directories(Home.Root);
        pairTo("http://127.0.0.1:1/api");
        writeFile(Bashrc, "# the user's shell start-up\n");
        c.plant();
        auto before = profileEntries(Home.Root, logPath());
        struct stat st;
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
          EXPECT_EQ(readFile(logPath()).substr(logBefore.size() + 20),
                    "monitor stopped: " + c.message.substr(prefix.size()) + "\n");
        } else if (logIsFile) {
          EXPECT_EQ(readFile(logPath()), logBefore);
        }
        auto after = profileEntries(Home.Root, logPath());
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
  auto moveAside = [](const fs::path& folder) {
    fs::path real = folder.parent_path() / "elsewhere";
    fs::rename(folder, real);
    fs::create_directory_symlink(real, folder);
  };
  check({
      {"data folder writable by others", [&] { fs::permissions(Data, fs::perms::all); },
       logFailed + "folder " + Data.string() + " is writable by group or others (mode 0777)", false},
      {"data folder writable by the group", [&] { fs::permissions(Data, fs::perms::owner_all | fs::perms::group_all); },
       logFailed + "folder " + Data.string() + " is writable by group or others (mode 0770)", false},
      {"data folder is a symbolic link", [&] { moveAside(Data); },
       logFailed + "folder " + Data.string() + " is a symbolic link", false},
      {"data folder is a dangling symbolic link",
       [&] {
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
         fs::remove(Config);
         ASSERT_EQ(::mkfifo(Config.c_str(), 0600), 0);
       },
       stopped + "file " + Config.string() + " is not a regular file", true},
      {"config.json is a symbolic link",
       [&] {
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
TEST_F(profileFaults, APlantedLockFileIsRefused) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Home.Root);
    fs::create_directories(Home.Root);
    pairTo("http://127.0.0.1:1/api");
    writeFile(bashrc, "# the user's shell start-up\n");
    c.Plant();
    auto before = files();
    auto r = run("BrackwenMonitor", {"--background"});
    expectStopped(r, c.Message, before);
    EXPECT_EQ(readFile(bashrc), "# the user's shell start-up\n");
  }
}

// Another owner can only be given by root.
TEST_F(plantedRig, FilesAndFoldersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user; these cases are not run";
  const std::string logFailed = "Could not open monitor log: ";
  const std::string stopped = "Brackwen Monitor stopped: ";
  auto giveAway = [](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), 12345, 12345), 0); };
  check({
      {"data folder of another user", [&] { giveAway(Data); },
       logFailed + "folder " + Data.string() + " belongs to another user", false},
      {"monitor.log of another user",
       [&] {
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
TEST_F(profileFaults, CreatedFoldersAndFilesArePrivate) {
  pairTo("http://127.0.0.1:1/api");
  (void)monitorOnce();
  auto mode = [](const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(Home.dataFolder()), 0700u);
  EXPECT_EQ(mode(Home.dataFolder() / "config.json"), 0600u);
  EXPECT_EQ(mode(logPath()), 0600u);
  EXPECT_EQ(mode(Home.DataHome / "BrackwenMonitor"), 0700u);
  EXPECT_EQ(mode(Home.DataHome / "BrackwenMonitor" / "token.key"), 0600u);
}

TEST_F(profileFaults, BrokenStateFilesAreLeftAsTheyAre) {
  const fs::path config = Home.dataFolder() / "config.json";
  const fs::path key = Home.DataHome / "BrackwenMonitor" / "token.key";
  struct {
    std::string name;
    std::function<void()> breakIt;
    std::string message;
  } cases[] = {
      {"corrupt configuration", [&] { writeFile(config, "{\"deviceId\": \"dev-faults\", \"protectedTo"); },
       "monitor configuration is invalid: "},
      {"wrong type in the configuration", [&] { writeFile(config, R"({"uploadIntervalSeconds": "60"})"); },
       "monitor configuration is invalid: "},
      {"token not base64", [&] { writeFile(config, R"({"protectedToken": "%%%"})"); },
       "monitor configuration token is invalid: "},
      // Base64 whose unused bits are not zero decodes; the blob is then judged
      // by unprotection, not refused as base64.
      {"token whose last base64 character carries unused bits",
       [&] { writeFile(config, R"({"protectedToken": "QR=="})"); }, "Windows token unprotection failed: "},
      {"missing token key", [&] { fs::remove(key); }, "Windows token unprotection failed: open "},
      {"foreign token key", [&] { writeFile(key, std::string(32, '\x42')); },
       "Windows token unprotection failed: protected token was made with another user's key or is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home.Root / "config");
    fs::remove_all(Home.Root / "data");
    pairTo("http://127.0.0.1:1/api");
    c.breakIt();
    auto before = files();
    auto r = monitorOnce();
    expectStopped(r, c.message, before);
    if (c.name == "missing token key") {
      EXPECT_FALSE(fs::exists(key));  // never made on load
    }
  }
}

TEST_F(profileFaults, UnusableRoamingFolder) {
  struct {
    std::string name;
    fs::path fileInTheWay;
  } cases[] = {
      {"roaming folder is a file", Home.ConfigHome},
      {"data folder is a file", Home.dataFolder()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home.ConfigHome);
    fs::create_directories(c.fileInTheWay.parent_path());
    writeFile(c.fileInTheWay, "in the way");
    for (std::string program : {"BrackwenMonitor", "BrackwenMonitorSetup"}) {
      auto r = run(program, {"--background", "--once"});
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_TRUE(r.Stderr.starts_with("Could not open monitor log: ")) << r.Stderr;
      EXPECT_EQ(lines(r.Stderr).size(), 1u) << r.Stderr;
      EXPECT_EQ(readFile(c.fileInTheWay), "in the way");
    }
  }
}

// A small tmpfs as the roaming folder, filled up: a save that cannot finish
// leaves the old configuration whole and no temporary file behind.
TEST_F(profileFaults, FullDiskDuringASaveKeepsTheOldConfiguration) {
  fs::create_directories(Home.ConfigHome);
  if (::mount("tmpfs", Home.ConfigHome.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the full-disk case is not run";
  }
  struct unmount {
    fs::path Path;
    ~unmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmountAtEnd{Home.ConfigHome};

  testing::devServerProcess server;
  auto paired = run("BrackwenMonitorSetup", {"--server", server.URL, "--once"}, {}, server.newCode() + "\nn\n");
  ASSERT_EQ(paired.ExitCode, 0) << paired.Stderr;
  const fs::path config = Home.dataFolder() / "config.json";
  const std::string old = readFile(config);
  ASSERT_NE(old, "");
  // Fill the rest of the file system.
  {
    std::ofstream filler(Home.ConfigHome / "filler", std::ios::binary);
    std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  auto before = files();
  // Another service URL makes setup save the configuration again.
  std::string other = server.URL;
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  auto r = run("BrackwenMonitorSetup", {"--server", other, "--once"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Stderr.find("No space left on device"), std::string::npos) << r.Stderr;
  EXPECT_EQ(readFile(config), old);
  EXPECT_EQ(files(), before);
  // The rig still works from its old configuration.
  fs::remove(Home.ConfigHome / "filler");
  EXPECT_EQ(monitorOnce().ExitCode, 0);
}

// Eight processes append a thousand lines each to the one log.
TEST(LogProcesses, EightWritersGiveEightThousandWholeLines) {
  testing::tempHome home;
  constexpr int writers = 8, each = 1000;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto log = configureLogging();
      if (!log) ::_exit(3);
      for (int i = 0; i < each; ++i) {
        logMessage("writer " + std::to_string(w) + " line " + std::to_string(i) + " " + std::string(200, 'a' + w));
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = readFile(home.dataFolder() / "monitor.log");
  auto logged = lines(text);
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(writers * each));
  EXPECT_TRUE(text.ends_with("\n"));
  std::map<int, int> next;  // each writer's lines arrive whole and in its order
  for (const auto& line : logged) {
    std::istringstream in(line.substr(20));
    std::string word, fill;
    int w = -1, i = -1;
    in >> word >> w >> word >> i >> fill;
    ASSERT_TRUE(w >= 0 && w < writers) << line;
    EXPECT_EQ(i, next[w]++) << line;
    EXPECT_EQ(fill, std::string(200, 'a' + w)) << line;
  }
}

}  // namespace
}  // namespace brackwen
