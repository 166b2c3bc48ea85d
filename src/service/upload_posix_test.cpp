#include "service/upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/test_server.h"

namespace brackwen {
namespace {

using testing::testServer;

TEST(Upload, ReplyEdges) {
  testServer srv;
  // The query names the status and the reply body.
  srv.server().set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("r")) return httplib::Server::HandlerResponse::Unhandled;
    res.status = std::stoi(req.get_param_value("s"));
    res.set_content(req.get_param_value("r"), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  srv.start();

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
  std::vector<gpuReading> readings{{"GPU-1", "RTX", 8, 1, {}, {}, {}}};
  for (const row& r : rows) {
    monitorConfig config{
        "dev", "tok", srv.url("/?s=" + std::to_string(r.Status) + "&r=" + httplib::detail::encode_query_param(r.Reply)),
        "0.1.0", 60};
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
  EXPECT_FALSE(upload(monitorConfig{"dev", "tok", srv.url("/"), "0.1.0", 60}, readings, 60));
  EXPECT_TRUE(srv.requests().empty());
}

}  // namespace
}  // namespace brackwen
