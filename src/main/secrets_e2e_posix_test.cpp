// The bearer token end to end: after pairing, uploads and failures, it is
// nowhere in clear in the profile, the log, the console, or what nvidia-smi
// was given; and it goes to no origin but the service's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "state/config.h"
#include "testing/e2e_rig.h"
#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::runResult;

// The rig whose stand-in nvidia-smi also records what it was given.
struct secretRig : testing::e2eRig {
  fs::path Dump = Home.Root / "nvidia-smi-dump";
  secretRig() { Env.push_back(testing::fakeSMIScript({"dump " + Dump.string(), "simulate 2"})); }
};

TEST_F(secretRig, TokenNeverAppearsInClear) {
  testing::devServerProcess service;
  // Pair, answering yes to the startup entry, then upload through each path.
  ASSERT_EQ(run("BrackwenMonitorSetup", {"--server", service.URL, "--once"}, {}, service.newCode() + "\ny\n").ExitCode,
            0)
      << Console;
  ASSERT_EQ(run("BrackwenMonitorSetup", {"--once"}).ExitCode, 0) << Console;
  ASSERT_EQ(run("BrackwenMonitor", {"--background", "--once"}).ExitCode, 0) << Console;

  // A service that quotes the credential back in its refusal.
  testing::testServer echo;
  echo.on("POST", "/api", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 401;
    res.set_content("{\"error\":\"unknown credential " + req.get_header_value("Authorization") + "\"}",
                    "application/json");
  });
  echo.start();
  EXPECT_EQ(run("BrackwenMonitorSetup", {"--server", echo.url("/api"), "--once"}).ExitCode, 1);
  EXPECT_EQ(run("BrackwenMonitor", {"--background", "--once"}).ExitCode, 1);
  ASSERT_EQ(echo.requests().size(), 2u);

  auto loaded = loadConfig();
  ASSERT_TRUE(loaded && loaded->has_value());
  const std::string token = (*loaded)->Token;
  ASSERT_GE(token.size(), 16u);
  ASSERT_EQ(echo.requests()[0].Headers.find("Authorization")->second, "Bearer " + token);

  EXPECT_NE(Console.find("Brackwen rejected the request: unknown credential Bearer [token]"), std::string::npos)
      << Console;
  EXPECT_EQ(Console.find(token), std::string::npos) << Console;
  int scanned = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Home.Root)) {
    if (!entry.is_regular_file()) continue;
    ++scanned;
    EXPECT_EQ(readFile(entry.path()).find(token), std::string::npos) << entry.path();
  }
  EXPECT_GE(scanned, 5);  // configuration, key, log, startup entry, the dump
  EXPECT_NE(readFile(Home.dataFolder() / "monitor.log").find("[token]"), std::string::npos);
  // nvidia-smi ran in every run that uploaded or tried to, and told us what it got.
  std::string dump = readFile(Dump);
  EXPECT_NE(dump.find("--format=csv,noheader,nounits"), std::string::npos);
  EXPECT_NE(dump.find("XDG_CONFIG_HOME="), std::string::npos);
}

// The service redirects to another origin (another port) with a 302: the
// upload goes on there as a GET, without the token or the body.
TEST_F(secretRig, RedirectToAnotherOriginDropsTheToken) {
  testing::testServer other;
  other.on("GET", "/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  other.start();
  testing::testServer service;
  service.on("POST", "/api", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", other.url("/api"));
  });
  service.start();
  const std::string token = "tok-redirect-0123456789";
  ASSERT_TRUE(saveConfig(monitorConfig{"dev-1", token, normalizeServerURL(service.url("/api")).value(), "0.1.0", 60}));

  auto r = run("BrackwenMonitor", {"--background", "--once"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].Headers.find("Authorization")->second, "Bearer " + token);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].Headers.count("Authorization"), 0u);
  EXPECT_EQ(other.requests()[0].Body, "");
}

}  // namespace
}  // namespace brackwen
