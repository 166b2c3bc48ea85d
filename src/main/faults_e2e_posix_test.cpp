// Faults met end to end by the built executables: a broken or hostile
// service, a broken nvidia-smi, broken files and a full disk. Each run must
// end with the system's own message and status 1, in time, and leave every
// file of the profile as it was.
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
#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::runResult;
using testing::writeFile;

const std::string token = "tok-faults-0123456789abcdef";

const auto& lines = testing::splitLines;

struct faultRig : ::testing::Test {
  testing::tempHome Home;
  std::vector<std::string> Env{"PATH=" + testing::fakeSMIDir().string() + ":/usr/bin:/bin", "FAKE_SMI_SIMULATE=2"};

  // A paired rig whose service is url: the configuration saved as setup saves it.
  void pairTo(const std::string& url) {
    auto saved = saveConfig(monitorConfig{"dev-faults", token, url, "0.1.0", 60});
    ASSERT_TRUE(saved) << errorText(saved.error());
  }
  fs::path logPath() const { return Home.dataFolder() / "monitor.log"; }
  // Every file of the profile but the log, with its content.
  std::map<fs::path, std::string> files() const {
    std::map<fs::path, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Home.Root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file() && it->path() != logPath()) out[it->path()] = readFile(it->path());
    }
    return out;
  }
  runResult run(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {},
                std::string input = "") {
    args.insert(args.begin(), (testing::binDir() / program).string());
    auto all = Env;
    all.insert(all.end(), env.begin(), env.end());
    return testing::runProgram(args, {all, std::move(input), 60s, {}});
  }
  runResult monitorOnce(std::vector<std::string> env = {}) {
    return run("BrackwenMonitor", {"--background", "--once"}, std::move(env));
  }
  // Status 1, one standard-error line that starts with the message, the same
  // text as the log's last line, and every file as it was.
  void expectStopped(const runResult& r, const std::string& message, const std::map<fs::path, std::string>& before) {
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stdout, "");
    ASSERT_EQ(lines(r.Stderr).size(), 1u) << r.Stderr;
    EXPECT_TRUE(r.Stderr.starts_with("Brackwen Monitor stopped: " + message)) << r.Stderr;
    auto logged = lines(readFile(logPath()));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ("Brackwen Monitor stopped: " + logged.back().substr(20 + std::string("monitor stopped: ").size()) + "\n",
              r.Stderr);
    EXPECT_EQ(files(), before);
  }
};

TEST_F(faultRig, ServiceFaults) {
  testing::testServer server;
  std::string big(1'500'000, 'x');
  server.on("POST", "/refuse", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(R"({"error":"device revoked"})", "application/json");
  });
  server.on("POST", "/unavailable", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server.on("POST", "/loop", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/loop");
  });
  server.on("POST", "/huge", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true,"pad":")" + big + "\"}", "application/json");
  });
  server.on("POST", "/types", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":"yes"})", "application/json");
  });
  server.on("POST", "/refused-reading", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":false})", "application/json");
  });
  server.start();
  testing::testServer tls(true);  // its certificate chains to a CA that the product does not trust
  tls.on("POST", "/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  tls.start();

  struct {
    std::string name, url, message;
  } cases[] = {
      {"down", "http://127.0.0.1:1/api", "could not reach Brackwen: "},
      {"refusing", server.url("/refuse"), "Brackwen rejected the request: device revoked"},
      {"unavailable", server.url("/unavailable"), "Brackwen rejected the request (HTTP 503)"},
      {"redirect loop", server.url("/loop"), "could not reach Brackwen: stopped after 10 redirects"},
      {"over a million bytes", server.url("/huge"), "Brackwen returned invalid data: "},
      {"wrong JSON types", server.url("/types"), "Brackwen returned invalid data: "},
      {"reading refused", server.url("/refused-reading"), "Brackwen did not accept the telemetry reading"},
      {"untrusted certificate", tls.url("/api"), "could not reach Brackwen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pairTo(c.url);
    auto before = files();
    auto started = std::chrono::steady_clock::now();
    expectStopped(monitorOnce(), c.message, before);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  }
  EXPECT_TRUE(tls.requests().empty());  // the TLS handshake failed before any request
}

// Waits out the 20-second limit once.
TEST_F(faultRig, SilentServiceEndsAtTheTimeLimit) {
  testing::testServer server;
  server.on("POST", "/api", [&](const httplib::Request&, httplib::Response&) { server.hold(); });
  server.start();
  pairTo(server.url("/api"));
  auto before = files();
  auto started = std::chrono::steady_clock::now();
  auto r = monitorOnce();
  auto took = std::chrono::steady_clock::now() - started;
  expectStopped(r, "could not reach Brackwen: ", before);
  EXPECT_GE(took, 19s);
  EXPECT_LT(took, 30s);
}

TEST_F(faultRig, NvidiaSMIFaultsSendNothing) {
  testing::testServer server;
  server.on("POST", "/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  server.start();
  pairTo(server.url("/api"));
  struct {
    std::string name;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {"missing",
       {"PATH=/usr/bin:/bin"},
       "nvidia-smi was not found; install the NVIDIA driver before pairing this rig"},
      {"garbage", {"FAKE_SMI_SCRIPT=out \\x00\\xff\"garbage, \"\"\\n\\r\\n,,,\\n"}, "NVIDIA telemetry"},
      {"no rows", {"FAKE_SMI_SCRIPT=out No devices were found\\n"}, "NVIDIA reported no GPUs"},
      {"megabytes",
       {"FAKE_SMI_SCRIPT=flood 20000000"},
       "NVIDIA telemetry query failed: nvidia-smi printed more than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = files();
    expectStopped(monitorOnce(c.env), c.message, before);  // a later PATH entry replaces the rig's
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(faultRig, BrokenStateFilesAreLeftAsTheyAre) {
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

TEST_F(faultRig, UnusableRoamingFolder) {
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
TEST_F(faultRig, FullDiskDuringASaveKeepsTheOldConfiguration) {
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

// Replies that are well-formed JSON but hold what no double or UTF-8 text
// holds as it stands, in members that fill no field: the upload goes through.
TEST_F(faultRig, OddButWellFormedRepliesAreAccepted) {
  testing::testServer server;
  const std::vector<std::string> replies = {
      R"({"accepted":true,"x":1e400})",
      R"({"accepted":true,"note":"\udead","list":[-1E+999,"\ud800"]})",
  };
  server.on("POST", R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(replies.at(std::stoul(req.matches[1])), "application/json");
  });
  server.start();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(replies[i]);
    pairTo(server.url("/r/" + std::to_string(i)));
    auto before = files();
    auto r = monitorOnce();
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(readFile(logPath()), "");
    EXPECT_EQ(files(), before);
  }
  EXPECT_EQ(server.requests().size(), replies.size());
}

// A pairing reply whose credential could inject request headers or drive the
// terminal is refused; nothing is saved and no monitor is started.
TEST_F(faultRig, UnusableCredentialsAreNotSaved) {
  testing::testServer server;
  const std::vector<std::string> replies = {
      R"({"paired":true,"deviceId":"dev-1","token":"tok\r\nX-Injected: 1"})",
      R"({"paired":true,"deviceId":"dev\u001b]0;owned\u0007","token":"tok-1"})",
      R"({"paired":true,"deviceId":"dev-1","token":")" + std::string(4097, 't') + R"("})",
      R"({"paired":true,"deviceId":")" + std::string(257, 'd') + R"(","token":"tok-1"})",
  };
  server.on("POST", R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(replies.at(std::stoul(req.matches[1])), "application/json");
  });
  server.start();
  const std::string message = "pairing response did not contain a usable device credential";
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    auto before = files();
    auto r = run("BrackwenMonitorSetup", {"--server", server.url("/r/" + std::to_string(i))}, {}, "CODE-1\nn\n");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Stdout.find("Device ID"), std::string::npos) << r.Stdout;
    EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: " + message + "\n");
    auto logged = lines(readFile(logPath()));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().substr(20), "monitor stopped: " + message);
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(fs::exists(Home.dataFolder() / "config.json"));
  }
  EXPECT_EQ(server.requests().size(), replies.size());
}

// nvidia-smi that a user cannot trust or that prints a flood of fields, and a
// stored token whose last base64 character carries unused bits.
TEST_F(faultRig, ReadingAndTokenFaults) {
  testing::testServer server;
  server.on("POST", "/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  server.start();
  // Outside the profile, whose files must stay as they are.
  struct scratchFolder {
    fs::path Path = fs::temp_directory_path() / ("brackwen-reading-faults-" + std::to_string(::getpid()));
    scratchFolder() { fs::create_directories(Path); }
    ~scratchFolder() { fs::remove_all(Path); }
  } scratch;
  // Just under the 16 MiB output cap: one record of millions of empty fields.
  const fs::path commas = scratch.Path / "commas.txt";
  writeFile(commas, std::string(16 * 1024 * 1024 - 1, ','));
  // A stand-in that records its run, planted in the working folder.
  const fs::path planted = scratch.Path / "work";
  fs::create_directories(planted / "bin");
  for (const fs::path& to : {planted / "nvidia-smi", planted / "bin" / "nvidia-smi"}) {
    fs::copy_file(testing::fakeSMIDir() / "nvidia-smi", to);
  }
  const fs::path ran = scratch.Path / "ran.txt";
  const std::string notFound = "nvidia-smi was not found; install the NVIDIA driver before pairing this rig";
  const std::string fake = testing::fakeSMIDir().string();
  struct {
    std::string name;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {"16 MiB of commas", {"FAKE_SMI_SIMULATE=", "FAKE_SMI_FIXTURE=" + commas.string()}, "NVIDIA reported no GPUs"},
      {"empty PATH entry first", {"PATH=:" + fake}, notFound},
      {"dot first", {"PATH=.:" + fake}, notFound},
      {"relative entry first", {"PATH=bin:" + fake}, notFound},
  };
  pairTo(server.url("/api"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = files();
    auto env = Env;
    env.insert(env.end(), c.env.begin(), c.env.end());
    env.push_back("FAKE_SMI_ARGS_FILE=" + ran.string());
    // The bound only tells a hang from a slow sanitizer build; what the flood
    // costs is measured by bench/faulty-smi-memory.sh.
    auto r = testing::runProgram({(testing::binDir() / "BrackwenMonitor").string(), "--background", "--once"},
                                 {env, "", 180s, planted});
    expectStopped(r, c.message, before);
    EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: " + c.message + "\n");
  }
  // Only the first case ran a program at all: the stand-in on the absolute entry.
  EXPECT_EQ(lines(readFile(ran)).size(), 2u);
  EXPECT_TRUE(server.requests().empty());

  // Base64 whose unused bits are not zero decodes; the blob is then judged by
  // unprotection, not refused as base64.
  fs::remove_all(Home.Root / "config");
  pairTo(server.url("/api"));
  writeFile(Home.dataFolder() / "config.json", R"({"protectedToken": "QR=="})");
  auto before = files();
  expectStopped(monitorOnce(), "Windows token unprotection failed: ", before);
}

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

struct plantedRig : faultRig {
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
TEST_F(faultRig, CreatedFoldersAndFilesArePrivate) {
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

// Text from the service or nvidia-smi reaches the console and the log as one
// line with its control characters escaped, and cut after 512 bytes.
TEST_F(faultRig, OutsideTextStaysOnOneLine) {
  const std::string forged =
      "revoked\n2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\x1b]0;owned\x07\xe2\x80\xa8\xc2\x9b";
  const std::string escaped =
      "revoked\\n2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\\x1b]0;owned\\x07\\u2028\\u009b";
  testing::testServer server;
  auto refuse = [](std::string text) {
    return [text](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content(nlohmann::json{{"error", text}}.dump(), "application/json");
    };
  };
  server.on("POST", "/forge", refuse(forged));
  server.on("POST", "/huge", refuse(std::string(900'000, 'x')));
  server.on("POST", "/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  server.start();
  const fs::path failing = Home.Root / "smi-output";
  const fs::path flood = Home.Root / "smi-flood";
  writeFile(failing, "NVIDIA-SMI has failed\n\x1b[2J2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\n\xff\n");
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
    fs::remove(logPath());
    auto before = files();
    auto env = c.env;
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
  auto r = run("BrackwenMonitorSetup", {"--server", server.url("/api"), "--once"}, {}, "CODE-1\nn\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find("\nDevice ID: rig\\u2028one\n"), std::string::npos) << r.Stdout;
}

// The logon entry of a monitor whose folder name is not UTF-8 would be a unit
// that systemd ignores: setup refuses it after pairing, and says so.
TEST_F(faultRig, InstallFolderThatIsNotUTF8IsRefused) {
  testing::devServerProcess server;
  const fs::path folder = Home.Root / "Gr\xfc\xdf";
  fs::create_directories(folder);
  for (std::string program : {"BrackwenMonitorSetup", "BrackwenMonitor"}) {
    fs::copy_file(testing::binDir() / program, folder / program);
  }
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
  EXPECT_FALSE(fs::exists(Home.ConfigHome / "systemd"));
}

}  // namespace
}  // namespace brackwen
