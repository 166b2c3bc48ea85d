#include "service/upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/test_server.h"

namespace brackwen {
namespace {

using testing::testServer;

TEST(Upload, ReplyEdges) {
  const std::string notAccepted = "Brackwen did not accept the telemetry reading";
  struct row {
    int Status;
    std::string Reply;
    std::string Want;  // "ok", the error, or its start followed by "..."
  };
  const row rows[] = {
      {200, R"({"accepted":true})", "ok"},
      {200, R"({"accepted":true,"observedAt":"2026-03-14T09:26:53Z","extra":[1,{}]})", "ok"},
      {200, R"({"Accepted":true})", "ok"},
      {200, R"({})", notAccepted},
      {200, R"({"accepted":false})", notAccepted},
      {200, R"({"accepted":null})", notAccepted},
      {200, R"(null)", notAccepted},
      {200, R"({"accepted":"true"})", "Brackwen returned invalid data: ..."},
      {200, R"({"accepted":true,"observedAt":5})", "Brackwen returned invalid data: ..."},
      {401, R"({"accepted":true})", "Brackwen rejected the request (HTTP 401)"},
      {503, R"({"error":"down for maintenance"})", "Brackwen rejected the request: down for maintenance"},
  };
  testServer srv;
  // /r/N answers with the status and body of row N.
  srv.on("POST", R"(/r/(\d+))", [&rows](const httplib::Request& req, httplib::Response& res) {
    const row& r = rows[std::stoul(req.matches[1])];
    res.status = r.Status;
    res.set_content(r.Reply, "application/json");
  });
  srv.start();

  std::vector<gpuReading> readings{{"GPU-1", "RTX", 8, 1, {}, {}, {}}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    monitorConfig config{"dev", "tok", normalizeServerURL(srv.url("/r/" + std::to_string(i))).value(), "0.1.0", 60};
    auto s = upload(config, readings, 60);
    std::string got = s ? "ok" : errorText(s.error());
    std::string want = r.Want;
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_TRUE(got.starts_with(want)) << r.Reply << ": " << got;
    } else {
      EXPECT_EQ(got, want) << r.Reply;
    }
  }
}

TEST(Upload, NaNReadingSendsNothing) {
  testServer srv;
  srv.on("POST", "/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  srv.start();
  std::vector<gpuReading> readings{{"GPU-1", "RTX", 8, 1, std::nan(""), {}, {}}};
  EXPECT_FALSE(
      upload(monitorConfig{"dev", "tok", normalizeServerURL(srv.url("/")).value(), "0.1.0", 60}, readings, 60));
  EXPECT_TRUE(srv.requests().empty());
}

}  // namespace
}  // namespace brackwen
