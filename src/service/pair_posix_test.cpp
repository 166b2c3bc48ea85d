/*
 * Drives pairing and upload against real HTTP servers. ReplyEdges scripts a local test server so
 * that path /r/<i> answers with row i, and every reply edge case runs through one server. The
 * DevServer tests start the reference service as a process. They pair, upload and pair again, then
 * read its state JSON through deviceIn to check what it recorded and that the token never appears
 * there or in its output.
 */
#include "service/pair.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/http_testing.h"
#include "service/upload.h"
#include "testing/test_server.h"

namespace brackwen {
namespace {

using testing::devServerProcess;
using testing::testServer;

// This is the exact text pair returns when usableCredential rejects a reply.
const std::string noCredential = "pairing response did not contain a usable device credential";

TEST(Pair, ReplyEdges) {
  struct row {
    int Status;
    std::string Reply;
    std::string Want;  // "ok", an error, or its start followed by "..."
    std::int64_t Interval = 0;
  };
  const std::string cred = R"("paired":true,"deviceId":"dev-1","token":"tok-1")";
  // The row with "PAIRED" and "DeviceId" is accepted with interval 30, so member names are matched
  // whatever their letter case. A non-integer or string interval, or a numeric serverTime, fails
  // as invalid data instead.
  const std::vector<row> rows = {
      {200, "{" + cred + R"(,"uploadIntervalSeconds":5,"serverTime":"now"})", "ok", 5},
      {200, "{" + cred + R"(,"uploadIntervalSeconds":900})", "ok", 900},
      {200, "{" + cred + R"(,"uploadIntervalSeconds":4})", "ok", 60},
      {200, "{" + cred + R"(,"uploadIntervalSeconds":901})", "ok", 60},
      {200, "{" + cred + R"(,"uploadIntervalSeconds":0})", "ok", 60},
      {200, "{" + cred + R"(,"uploadIntervalSeconds":-30})", "ok", 60},
      {200, "{" + cred + R"(,"uploadIntervalSeconds":null})", "ok", 60},
      {200, "{" + cred + "}", "ok", 60},
      {200, R"({"PAIRED":true,"DeviceId":"dev-1","Token":"tok-1","UploadIntervalSeconds":30})", "ok", 30},
      {200, R"({"paired":true,"deviceId":"","token":"tok-1"})", noCredential},
      {200, R"({"paired":true,"deviceId":"dev-1"})", noCredential},
      {200, R"({"paired":false,"deviceId":"dev-1","token":"tok-1"})", noCredential},
      {200, R"({})", noCredential},
      {200, "{" + cred + R"(,"uploadIntervalSeconds":30.5})", "Brackwen returned invalid data: ..."},
      {200, "{" + cred + R"(,"uploadIntervalSeconds":"30"})", "Brackwen returned invalid data: ..."},
      {200, "{" + cred + R"(,"serverTime":12})", "Brackwen returned invalid data: ..."},
      {403, R"({"error":"pairing code expired"})", "Brackwen rejected the request: pairing code expired"},
      {404, "", "Brackwen rejected the request (HTTP 404)"},
  };
  testServer srv;
  // The row number in the path selects the reply. rows.at throws if the path names a row that does
  // not exist.
  srv.on("POST", R"(/r/(\d+))", [&rows](const httplib::Request& req, httplib::Response& res) {
    const row& r = rows.at(std::stoul(req.matches[1]));
    res.status = r.Status;
    res.set_content(r.Reply, "application/json");
  });
  srv.start();

  // The first reading's name gives the display name "RTX 4090 rig" that is checked in the first
  // request body.
  std::vector<gpuReading> readings{{"GPU-1", "RTX 4090", 1, 1, {}, {}, {}}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    std::string base = srv.url("/r/" + std::to_string(i));
    // The leading blanks and trailing "//  " must be stripped by normalizeServerURL, since
    // ServerURL is later expected to equal base exactly.
    auto config = pair(normalizeServerURL("  " + base + "//  ").value(), "CODE-1", readings);
    std::string got = config ? "ok" : errorText(config.error());
    std::string want = r.Want;
    // Rows here use only a trailing "...", so a prefix match is enough.
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_TRUE(got.starts_with(want)) << r.Reply << ": " << got;
      continue;
    }
    ASSERT_EQ(got, want) << r.Reply;
    if (!config) continue;
    EXPECT_EQ(config->DeviceID, "dev-1");
    EXPECT_EQ(config->Token, "tok-1");
    EXPECT_EQ(config->ServerURL.text(), base);
    EXPECT_EQ(config->AgentVersion, "0.1.0");
    EXPECT_EQ(config->UploadIntervalSec, r.Interval) << r.Reply;
  }

  // One request per row shows that pairing neither retries nor follows anything extra. The body's
  // members appear in alphabetical order.
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), rows.size());
  EXPECT_EQ(seen[0].Headers.count("Authorization"), 0u);
  EXPECT_EQ(seen[0].Body,
            R"({"action":"pair","agentVersion":"0.1.0","displayName":"RTX 4090 rig","pairingCode":"CODE-1"})");
}

// The device in the reference service's state, by identifier.
nlohmann::json deviceIn(const std::string& state, const std::string& id) {
  // Returns JSON null when no device matches, which callers test with is_null.
  nlohmann::json all = nlohmann::json::parse(state);
  for (const auto& d : all["devices"]) {
    if (d["deviceId"] == id) return d;
  }
  return nullptr;
}

TEST(DevServer, PairThenUpload) {
  devServerProcess ds({"--code", "E2E-CODE", "--interval", "30"});
  // With --code given, the service reports no pairing codes of its own.
  ASSERT_EQ(ds.PairingCodes, std::vector<std::string>{});
  std::vector<gpuReading> readings{{"GPU-1", "RTX <4090>", 24564, 1024, 37.5, 61.0, {}},
                                   {"GPU-2", "A100", 81920, 0, {}, {}, 250.0}};

  // The trailing "/" is dropped, so ServerURL.text() equals ds.URL.
  auto config = pair(normalizeServerURL(ds.URL + "/").value(), "E2E-CODE", readings);
  ASSERT_TRUE(config) << errorText(config.error());
  EXPECT_EQ(config->ServerURL.text(), ds.URL);
  EXPECT_EQ(config->UploadIntervalSec, 30);
  ASSERT_FALSE(config->DeviceID.empty());

  // A code works once.
  auto again = pair(config->ServerURL, "E2E-CODE", readings);
  ASSERT_FALSE(again);
  EXPECT_EQ(errorText(again.error()), "Brackwen rejected the request: pairing code is not valid or was already used");

  // Two successful uploads are what make "uploads" equal 2 in the state below.
  ASSERT_TRUE(upload(*config, readings, config->UploadIntervalSec));
  ASSERT_TRUE(upload(*config, readings, config->UploadIntervalSec));

  // This is the same device and server with a wrong token, so the refusal comes from the token
  // alone.
  monitorConfig stranger = *config;
  stranger.Token = "not-the-token";
  auto refused = upload(stranger, readings, 30);
  ASSERT_FALSE(refused);
  EXPECT_EQ(errorText(refused.error()), "Brackwen rejected the request: missing or invalid device token");

  std::string state = ds.state();
  nlohmann::json d = deviceIn(state, config->DeviceID);
  ASSERT_FALSE(d.is_null()) << state;
  // The angle brackets in the GPU name reach the service unescaped.
  EXPECT_EQ(d["displayName"], "RTX <4090> rig");
  EXPECT_EQ(d["uploads"], 2);
  EXPECT_EQ(d["intervalSeconds"], 30);
  ASSERT_EQ(d["gpus"].size(), 2u);
  EXPECT_EQ(d["gpus"][0]["uuid"], "GPU-1");
  EXPECT_EQ(d["gpus"][0]["utilizationPercent"], 37.5);
  // A reading with no power value is stored as JSON null, not as zero.
  EXPECT_TRUE(d["gpus"][0]["powerWatts"].is_null());
  EXPECT_EQ(d["gpus"][1]["memoryTotalMb"], 81920);

  // The service never shows or logs the token.
  EXPECT_EQ(state.find(config->Token), std::string::npos);
  EXPECT_EQ(ds.output().find(config->Token), std::string::npos);
}

TEST(DevServer, HTTPSWithFreshCodes) {
  const auto& certs = testing::testCerts();
  // Interval 1000 is outside 5 to 900, so pairing stores 60.
  devServerProcess ds({"--cert", certs.CertFile.string(), "--key", certs.KeyFile.string(), "--interval", "1000"});
  ASSERT_TRUE(ds.URL.starts_with("https://127.0.0.1:")) << ds.URL;
  ASSERT_EQ(ds.PairingCodes.size(), 1u);
  // The test CA is cleared at 501 before any ASSERT can end the test, so a failure cannot leave it
  // set for later tests.
  setTestCAFileForTesting(certs.CAFile.string());
  std::vector<gpuReading> readings{{"GPU-1", "", 8, 1, {}, {}, {}}};

  const serviceURL url = normalizeServerURL(ds.URL).value();
  auto first = pair(url, ds.PairingCodes[0], readings);
  // A fresh code for the second pairing, since each code works only once.
  std::string code = ds.newCode();
  auto second = pair(url, code, readings);
  setTestCAFileForTesting("");
  ASSERT_TRUE(first) << errorText(first.error());
  ASSERT_TRUE(second) << errorText(second.error());
  EXPECT_NE(first->DeviceID, second->DeviceID);
  EXPECT_NE(first->Token, second->Token);
  EXPECT_EQ(first->UploadIntervalSec, 60);  // 1000 is out of range
  // An empty GPU name falls back to "NVIDIA rig".
  EXPECT_EQ(deviceIn(ds.state(), first->DeviceID)["displayName"], "NVIDIA rig");

  // Without the test CA the service's certificate is not trusted.
  auto untrusted = upload(*first, readings, 60);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(errorText(untrusted.error()).starts_with("could not reach Brackwen: "));
}

// --idle-timeout 0 closes every connection after its reply ("Connection:
// close"); otherwise an HTTP/1.1 connection is kept, and says nothing.
TEST(DevServer, IdleTimeOutZeroClosesEveryConnection) {
  struct row {
    const char* Seconds;
    const char* Connection;
  };
  for (row r : {row{"0", "close"}, row{"30", ""}}) {
    devServerProcess ds({"--idle-timeout", r.Seconds});
    httplib::Client cli(ds.Origin);
    // Keep-alive lets the second GET reuse the connection when the service allows it. The header
    // is checked on both replies.
    cli.set_keep_alive(true);
    for (int i = 0; i < 2; ++i) {
      auto res = cli.Get("/api/state");
      ASSERT_TRUE(res) << r.Seconds;
      EXPECT_EQ(res->get_header_value("Connection"), r.Connection) << r.Seconds;
    }
  }
}

}  // namespace
}  // namespace brackwen
