// The built executables over real HTTPS, checking certificates against the
// system's trusted roots as on a rig. CTest runs this suite inside
// scripts/with-test-ca.sh, whose private mount namespace adds a test CA to the
// system store, beside the services of cmake/https-servers.sh (their origins
// in the file that BRACKWEN_HTTPS_FILE names): brackwen-devserver and
// hostile-service with certificates for localhost from that CA, and
// hostile-service with one from a CA outside the store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/http.h"
#include "service/exchange.h"
#include "state/config.h"
#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string program(const std::string& base) { return (testing::binDir() / testing::programName(base)).string(); }

// The origin of url: scheme and authority.
std::string originOf(const std::string& url) { return url.substr(0, url.find('/', url.find("//") + 2)); }

struct httpsEndToEnd : ::testing::Test {
  testing::envGuard Guard{{"PATH", "FAKE_SMI_SCRIPT"}};
  testing::tempHome Home;
  std::map<std::string, std::string> Origins;  // "devserver", "hostile", "hostile-other", "untrusted", ...

  void SetUp() override {
    auto file = getEnv("BRACKWEN_HTTPS_FILE");
    if (!file) GTEST_SKIP() << "BRACKWEN_HTTPS_FILE is not set: CTest runs this suite inside scripts/with-test-ca.sh";
    for (const std::string& line : testing::splitLines(testing::readFile(testing::pathFromUTF8(*file)))) {
      auto blank = line.find(' ');
      if (blank != std::string::npos) Origins[line.substr(0, blank)] = line.substr(blank + 1);
    }
    for (const char* name : {"devserver", "hostile", "hostile-other", "untrusted", "untrusted-other"}) {
      ASSERT_TRUE(Origins.contains(name)) << "no " << name << " origin in " << *file;
    }
    testing::setEnv("PATH", testing::fakeSMIDir().string() + testing::pathListSeparator + getEnv("PATH").value_or(""));
    testing::setEnv("FAKE_SMI_SCRIPT", "simulate 1");
  }

  // A GET through the product's own client, which trusts the system's roots.
  std::string get(const std::string& url) {
    auto reply = sendHTTP(httpRequest{false, url, hopTarget(url).value(), {}, "", 10s});
    EXPECT_TRUE(reply) << url << ": " << errorText(reply.error());
    return reply ? reply->Body : std::string();
  }

  // A fresh one-time pairing code from brackwen-devserver, over HTTPS.
  std::string newCode() {
    std::string url = originOf(Origins["devserver"]) + "/codes";
    auto reply = sendHTTP(httpRequest{true, url, hopTarget(url).value(), {}, "", 10s});
    EXPECT_TRUE(reply) << errorText(reply.error());
    if (!reply) return {};
    return json::parse(reply->Body).value("code", "");
  }

  // The requests that the hostile-service behind recordOrigin received on chain.
  std::vector<json> received(const std::string& recordOrigin, const std::string& chain) {
    std::vector<json> found;
    for (const json& request : json::parse(get(recordOrigin + "/record"))) {
      if (request["target"].get<std::string>().find("/r/" + chain + "/") != std::string::npos) found.push_back(request);
    }
    return found;
  }

  testing::runResult uploadOnce(const std::string& url, const std::string& token) {
    EXPECT_TRUE(saveConfig(monitorConfig{"dev-https", token, normalizeServerURL(url).value(), "0.1.0", 60}));
    return testing::runProgram({program("BrackwenMonitor"), "--background", "--once"}, {{}, "", 90s, {}});
  }
};

TEST_F(httpsEndToEnd, SetupPairsAndTheMonitorUploads) {
  ASSERT_TRUE(Origins["devserver"].starts_with("https://localhost:")) << Origins["devserver"];
  std::string code = newCode();
  ASSERT_FALSE(code.empty());
  auto setup = testing::runProgram({program("BrackwenMonitorSetup"), "--server", Origins["devserver"], "--once"},
                                   {{}, code + "\nn\n", 90s, {}});
  ASSERT_EQ(setup.ExitCode, 0) << setup.Stdout << setup.Stderr;
  EXPECT_NE(setup.Stdout.find("Rig paired successfully.\n"), std::string::npos) << setup.Stdout;

  auto loaded = loadConfig();
  ASSERT_TRUE(loaded) << errorText(loaded.error());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->ServerURL.text(), Origins["devserver"]);

  auto once = testing::runProgram({program("BrackwenMonitor"), "--background", "--once"}, {{}, "", 90s, {}});
  EXPECT_EQ(once.ExitCode, 0) << once.Stderr << testing::readFile(Home.dataFolder() / "monitor.log");
}

// A certificate from a CA outside the store ends the exchange in the TLS
// handshake: the service never reads a request, so neither code nor token
// reaches it.
TEST_F(httpsEndToEnd, AnUntrustedCertificateIsRefusedBeforeAnyRequest) {
  const std::string service = Origins["untrusted"];
  ASSERT_TRUE(service.starts_with("https://localhost:")) << service;

  auto setup =
      testing::runProgram({program("BrackwenMonitorSetup"), "--server", service + "/r/untrusted-pair/0", "--once"},
                          {{}, "CODE-UNTRUSTED\nn\n", 90s, {}});
  EXPECT_EQ(setup.ExitCode, 1) << setup.Stdout;
  EXPECT_NE(setup.Stderr.find("could not reach Brackwen: "), std::string::npos) << setup.Stderr;
  EXPECT_EQ(testing::readFile(Home.dataFolder() / "config.json"), "");

  auto run = uploadOnce(service + "/r/untrusted-upload/0", "tok-untrusted-0123456789");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Stderr.starts_with("Brackwen Monitor stopped: could not reach Brackwen: ")) << run.Stderr;

  EXPECT_EQ(json::parse(get(Origins["untrusted-other"] + "/record")).size(), 0u)
      << get(Origins["untrusted-other"] + "/record");
}

// Redirects, the reply cap and the time limit through the whole exchange over
// HTTPS. Each row states how the run ends and how many requests the chain's
// origins received; none but the service's receives the token.
TEST_F(httpsEndToEnd, RedirectsRepliesAndTheTimeLimit) {
  struct row {
    std::string Chain;
    std::string Stopped;  // the start of the message after "Brackwen Monitor stopped: "; empty when it uploads
    std::size_t Requests;
  };
  const row rows[] = {
      // A redirect to plain HTTP on a host that is not loopback: refused before it is followed.
      {"https-to-http", "could not reach Brackwen: redirect to \"http://brackwen-other.invalid:", 1},
      {"hops-9", "", 10},
      {"hops-10", "could not reach Brackwen: stopped after 10 redirects", 10},
      {"size-1000000", "", 1},
      {"size-1000001", "Brackwen returned invalid data", 1},
  };
  const std::string service = Origins["hostile"];
  ASSERT_TRUE(service.starts_with("https://localhost:")) << service;
  for (const row& r : rows) {
    SCOPED_TRACE(r.Chain);
    const std::string token = "tok-" + r.Chain + "-0123456789";
    auto run = uploadOnce(service + "/r/" + r.Chain + "/0", token);
    if (r.Stopped.empty()) {
      EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    } else {
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_TRUE(run.Stderr.starts_with("Brackwen Monitor stopped: " + r.Stopped)) << run.Stderr;
    }
    if (r.Chain == "https-to-http") {
      EXPECT_TRUE(run.Stderr.ends_with(
          "/r/https-to-http/1\" refused: plain HTTP after HTTPS is followed only to a loopback host\n"))
          << run.Stderr;
    }
    auto requests = received(Origins["hostile-other"], r.Chain);
    EXPECT_EQ(requests.size(), r.Requests);
    for (const json& request : requests) {
      EXPECT_EQ(request["server"], "service") << request.dump();
      EXPECT_EQ(request["headers"].value("Authorization", ""), "Bearer " + token) << request.dump();
    }
  }
}

// A service that completes the TLS handshake, reads the request and then says
// nothing: the call ends after the 20-second limit.
TEST_F(httpsEndToEnd, ASilentServiceIsLeftAfterTwentySeconds) {
  auto started = std::chrono::steady_clock::now();
  auto run = uploadOnce(Origins["hostile"] + "/r/silent/0", "tok-silent-0123456789");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Stderr.starts_with("Brackwen Monitor stopped: could not reach Brackwen: ")) << run.Stderr;
  EXPECT_GE(took, 19s);
  EXPECT_LT(took, 50s);
  EXPECT_EQ(received(Origins["hostile-other"], "silent").size(), 1u);
}

}  // namespace
}  // namespace brackwen
