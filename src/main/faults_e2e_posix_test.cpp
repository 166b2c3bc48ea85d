// Faults that come from outside, end to end with the built executables: a
// broken or hostile service, a broken or untrusted nvidia-smi, and their text
// on its way to the terminal and the log. Each failing run must end with the
// system's own message and status 1, in time, and leave every file of the
// profile as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e_rig.h"
#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

using outsideFaults = testing::e2eRig;

const auto& lines = testing::splitLines;

TEST_F(outsideFaults, ServiceFaults) {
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
TEST_F(outsideFaults, SilentServiceEndsAtTheTimeLimit) {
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

TEST_F(outsideFaults, NvidiaSMIFaultsSendNothing) {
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
      {"garbage", {testing::fakeSMIScript({"out \\x00\\xff\"garbage, \"\"\\n\\r\\n,,,\\n"})}, "NVIDIA telemetry"},
      {"no rows", {testing::fakeSMIScript({"out No devices were found\\n"})}, "NVIDIA reported no GPUs"},
      {"megabytes",
       {testing::fakeSMIScript({"flood 20000000"})},
       "NVIDIA telemetry query failed: nvidia-smi printed more than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = files();
    expectStopped(monitorOnce(c.env), c.message, before);  // a later PATH entry replaces the rig's
  }
  EXPECT_TRUE(server.requests().empty());
}

// nvidia-smi that a user cannot trust or that prints a flood of fields.
TEST_F(outsideFaults, ReadingFaults) {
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
    std::string reading;  // the stand-in's script after it records its run
    std::string message;
  } cases[] = {
      {"16 MiB of commas", {}, "replay 0 " + commas.string(), "NVIDIA reported no GPUs"},
      {"empty PATH entry first", {"PATH=:" + fake}, "simulate 2", notFound},
      {"dot first", {"PATH=.:" + fake}, "simulate 2", notFound},
      {"relative entry first", {"PATH=bin:" + fake}, "simulate 2", notFound},
  };
  pairTo(server.url("/api"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = files();
    auto env = Env;
    env.insert(env.end(), c.env.begin(), c.env.end());
    env.push_back(testing::fakeSMIScript({"args " + ran.string(), c.reading}));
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
}

// Replies that are well-formed JSON but hold what no double or UTF-8 text
// holds as it stands, in members that fill no field: the upload goes through.
TEST_F(outsideFaults, OddButWellFormedRepliesAreAccepted) {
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
TEST_F(outsideFaults, UnusableCredentialsAreNotSaved) {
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

// Text from the service or nvidia-smi reaches the console and the log as one
// line with its control characters escaped, and cut after 512 bytes.
TEST_F(outsideFaults, OutsideTextStaysOnOneLine) {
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
       {testing::fakeSMIScript({"replay 6 " + failing.string()})},
       "NVIDIA telemetry query failed: NVIDIA-SMI has failed\\n\\x1b[2J2026/01/01 00:00:00 uploaded telemetry: 9 "
       "GPU(s)\\n\\xff"},
      {"nvidia-smi that fails at length",
       server.url("/api"),
       {testing::fakeSMIScript({"replay 6 " + flood.string()})},
       "NVIDIA telemetry query failed: " + std::string(512, 'e') + "... (99488 more bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pairTo(c.url);
    fs::remove(logPath());
    auto before = files();
    auto r = monitorOnce(c.env);
    expectStopped(r, c.message, before);
    EXPECT_EQ(r.Stderr, "Brackwen Monitor stopped: " + c.message + "\n");
    EXPECT_EQ(lines(readFile(logPath())).size(), 1u);
  }
}

// The device identifier that pairing returns is printed escaped.
TEST_F(outsideFaults, DeviceIDIsPrintedEscaped) {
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

}  // namespace
}  // namespace brackwen
