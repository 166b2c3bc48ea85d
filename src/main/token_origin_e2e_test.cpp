// Where the bearer token goes when the service redirects, end to end: the
// built monitor uploads once to tools/hostile-service, whose scripted chains
// lead to another port, another host name, authorities that other parsers
// read differently, user information and chains of several hops. Whatever
// the outcome, no origin but the service's receives an Authorization header
// or the token anywhere in what it is sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "state/config.h"
#include "testing/hostile_service.h"
#include "testing/suite_shares.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

using nlohmann::json;

BRACKWEN_SUITE_SHARES(tokenOrigin, testing::monitorProcesses);

struct tokenOrigin : ::testing::Test {
  testing::tempHome Home;
  testing::hostileService Hostile;
  std::vector<std::string> Env{
      "PATH=" + testing::fakeSMIDir().string() + testing::pathListSeparator + getEnv("PATH").value_or(""),
      testing::fakeSMIScript({"simulate 1"})};
};

TEST_F(tokenOrigin, NoOtherOriginReceivesTheToken) {
  struct row {
    std::string Chain;
    std::string Stopped;  // the start of the message after "Brackwen Monitor stopped: "; empty when it uploads
  };
  const std::string refused = "could not reach Brackwen: redirect to \"";
  const row rows[] = {
      {"same-origin", ""},
      {"other-port-302", ""},
      {"other-port-307", refused},
      {"other-port-308", refused},
      {"other-name-303", ""},
      {"other-name-307", refused},
      {"query-at", refused},
      {"query-at-302", refused},
      {"fragment-at", refused},
      {"backslash-at", refused + "http://127.0.0.1:"},
      {"loopback-fragment-at", refused},
      {"user-info", refused},
      {"user-info-same", refused},
      {"chain", ""},
      {"chain-307-away", refused},
  };
  const std::string serviceHost = Hostile.Service.substr(Hostile.Service.find("//") + 2);
  for (const row& r : rows) {
    SCOPED_TRACE(r.Chain);
    const std::string token = "tok-" + r.Chain + "-0123456789";
    ASSERT_TRUE(saveConfig(monitorConfig{
        "dev-origin", token, normalizeServerURL(Hostile.Service + "/r/" + r.Chain + "/0").value(), "0.1.0", 60}));
    auto run = testing::runProgram(
        {(testing::binDir() / testing::programName("BrackwenMonitor")).string(), "--background", "--once"},
        {Env, "", std::chrono::seconds(60), {}});
    if (r.Stopped.empty()) {
      EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    } else {
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_TRUE(run.Stderr.starts_with("Brackwen Monitor stopped: " + r.Stopped)) << run.Stderr;
      // Every refused hop in one form: the Location as sent, quoted, and why.
      EXPECT_NE(run.Stderr.find("\" refused: "), std::string::npos) << run.Stderr;
    }

    int seen = 0, elsewhere = 0;
    for (const json& request : json::parse(Hostile.record())) {
      std::string target = request["target"];
      if (target.find("/r/" + r.Chain + "/") == std::string::npos) continue;
      const json& headers = request["headers"];
      bool home = request["server"] == "service" && headers.value("Host", "") == serviceHost;
      if (++seen == 1) {
        EXPECT_TRUE(home) << request.dump();
        EXPECT_EQ(headers.value("Authorization", ""), "Bearer " + token);
      }
      if (home) continue;
      ++elsewhere;
      EXPECT_FALSE(headers.contains("Authorization")) << request.dump();
      EXPECT_EQ(request.dump().find(token), std::string::npos) << request.dump();
    }
    // A refused hop reaches nobody; a followed chain reaches its end.
    if (r.Stopped.empty()) {
      EXPECT_GE(seen, 2);
    } else {
      EXPECT_EQ(seen, r.Chain.starts_with("chain") ? 3 : 1);
    }
    if (r.Chain.starts_with("other-")) {
      EXPECT_EQ(elsewhere, r.Stopped.empty() ? 1 : 0);
    }
  }
}

// With every proxy variable pointing at the other origin, an upload to the
// loopback service still goes straight to it: no proxy ever sees a plain HTTP
// request to this machine, bearer token and all. (A proxied request would
// reach the other origin in the absolute form, which it answers with 404.)
TEST_F(tokenOrigin, ALoopbackServiceIsReachedWithoutAProxy) {
  std::vector<std::string> env = Env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.push_back(std::string(name) + "=" + Hostile.Other);
  }
  env.push_back("no_proxy=");
  env.push_back("NO_PROXY=");
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    SCOPED_TRACE(host);
    const std::string chain = "no-proxy-" + host;
    std::string service = Hostile.Service;
    service.replace(service.find("127.0.0.1"), 9, host);
    ASSERT_TRUE(saveConfig(monitorConfig{"dev-proxy", "tok-no-proxy-0123456789",
                                         normalizeServerURL(service + "/r/" + chain + "/0").value(), "0.1.0", 60}));
    auto run = testing::runProgram(
        {(testing::binDir() / testing::programName("BrackwenMonitor")).string(), "--background", "--once"},
        {env, "", std::chrono::seconds(60), {}});
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    int seen = 0;
    for (const json& request : json::parse(Hostile.record())) {
      if (request["target"].get<std::string>().find("/r/" + chain + "/") == std::string::npos) continue;
      ++seen;
      EXPECT_EQ(request["server"], "service") << request.dump();
      EXPECT_EQ(request["target"], "/r/" + chain + "/0") << request.dump();
    }
    EXPECT_EQ(seen, 1);
  }
}

}  // namespace
}  // namespace brackwen
