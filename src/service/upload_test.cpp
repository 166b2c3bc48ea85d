#include "service/upload.h"

#include <gtest/gtest.h>

#include <vector>

namespace brackwen {
namespace {

using namespace std::chrono;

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
  monitorConfig config{"dev-1", "tok", normalizeServerURL("https://x.example/api").value(), "", 60};
  std::vector<gpuReading> readings{{"GPU-b", "B", 2, 1, 50.0, {}, {}}, {"GPU-a", "A", 4, 3, {}, 40.0, 100.5}};
  auto text = writeJSON(telemetryBody(config, readings, 30, at(2026, 3, 14, 9, 26, 53, 500'000'000)));
  ASSERT_TRUE(text) << errorText(text.error());
  EXPECT_EQ(
      *text,
      R"({"action":"telemetry","agentVersion":"","gpus":[)"
      R"({"uuid":"GPU-b","name":"B","memoryTotalMb":2,"memoryUsedMb":1,"utilizationPercent":50,"temperatureC":null,"powerWatts":null},)"
      R"({"uuid":"GPU-a","name":"A","memoryTotalMb":4,"memoryUsedMb":3,"utilizationPercent":null,"temperatureC":40,"powerWatts":100.5}],)"
      R"("intervalSeconds":30,"observedAt":"2026-03-14T09:26:53.5Z"})");
}

}  // namespace
}  // namespace brackwen
