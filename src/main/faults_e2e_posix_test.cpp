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
const auto& lines = testing::splitLines;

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

// A pairing reply whose token could inject request headers, or that lacks a
// part of the credential, is refused; nothing is saved and no monitor is
// started.
TEST_F(faultRig, UnusableCredentialsAreNotSaved) {
  testing::testServer server;
  const std::vector<std::string> replies = {
      R"({"paired":true,"deviceId":"dev-1","token":"tok\r\nX-Injected: 1"})",
      R"({"paired":true,"deviceId":"dev-1","token":"tok\u0000x"})",
      R"({"paired":true,"deviceId":"dev-1","token":"tok\u0085"})",
      R"({"paired":true,"deviceId":"","token":"tok-1"})",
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

}  // namespace
}  // namespace brackwen
