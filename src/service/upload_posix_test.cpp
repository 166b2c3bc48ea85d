#include "service/upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/test_server.h"

namespace brackwen {
namespace {

using namespace std::chrono;
using testing::testServer;

sys_time<nanoseconds> at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(ObservedAt, Forms) {
  struct row {
    sys_time<nanoseconds> Time;
    const char* Want;
  };
  const row rows[] = {
      {at(2026, 3, 14, 9, 26, 53, 0), "2026-03-14T09:26:53Z"},
      {at(2026, 3, 14, 9, 26, 53, 500'000'000), "2026-03-14T09:26:53.5Z"},
      {at(2026, 3, 14, 9, 26, 53, 250'000'000), "2026-03-14T09:26:53.25Z"},
      {at(2026, 3, 14, 9, 26, 53, 1), "2026-03-14T09:26:53.000000001Z"},
      {at(2026, 3, 14, 9, 26, 53, 123'456'789), "2026-03-14T09:26:53.123456789Z"},
      {at(1999, 12, 31, 23, 59, 59, 999'999'000), "1999-12-31T23:59:59.999999Z"},
      {at(2024, 2, 29, 0, 0, 0, 0), "2024-02-29T00:00:00Z"},
      {at(1969, 12, 31, 23, 59, 59, 750'000'000), "1969-12-31T23:59:59.75Z"},
  };
  for (const row& r : rows) EXPECT_EQ(formatObservedAt(time_point_cast<system_clock::duration>(r.Time)), r.Want);
}

TEST(TelemetryBody, MemberOrderAndAgentVersion) {
  monitorConfig config{"dev-1", "tok", "https://x.example/api", "", 60};
  std::vector<gpuReading> readings{{"GPU-b", "B", 2, 1, 50.0, {}, {}}, {"GPU-a", "A", 4, 3, {}, 40.0, 100.5}};
  auto text = writeJSON(telemetryBody(config, readings, 30, at(2026, 3, 14, 9, 26, 53, 500'000'000)));
  ASSERT_TRUE(text) << errorText(text.error());
  EXPECT_EQ(*text,
            R"({"action":"telemetry","agentVersion":"","gpus":[)"
            R"({"uuid":"GPU-b","name":"B","memoryTotalMb":2,"memoryUsedMb":1,"utilizationPercent":50,"temperatureC":null,"powerWatts":null},)"
            R"({"uuid":"GPU-a","name":"A","memoryTotalMb":4,"memoryUsedMb":3,"utilizationPercent":null,"temperatureC":40,"powerWatts":100.5}],)"
            R"("intervalSeconds":30,"observedAt":"2026-03-14T09:26:53.5Z"})");
}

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
    monitorConfig config{"dev", "tok", srv.url("/?s=" + std::to_string(r.Status) + "&r=" +
                                               httplib::detail::encode_query_param(r.Reply)),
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
