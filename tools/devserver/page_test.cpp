// The page's history and drawing, on values. The browser check
// (check-page.sh) covers the page as rendered.
#include <gtest/gtest.h>

#include "service.h"

namespace devserver {
namespace {

using nlohmann::json;

json gpu(const std::string& uuid, json utilization = 50, const std::string& name = "NVIDIA GeForce RTX 4090") {
  return json{{"uuid", uuid},
              {"name", name},
              {"memoryTotalMb", 24564},
              {"memoryUsedMb", 1200},
              {"utilizationPercent", utilization},
              {"temperatureC", 45},
              {"powerWatts", 120.5}};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DevserverHistory, KeepsTheLastSixtyUploadsOfEachGPU) {
  device d;
  for (int i = 1; i <= 65; ++i) recordUpload(d, json::array({gpu("GPU-a", i)}));
  ASSERT_EQ(d.History.size(), 1u);
  const auto& samples = d.History[0].Samples;
  ASSERT_EQ(samples.size(), historyLength);
  EXPECT_EQ(samples.front().Upload, 6);
  EXPECT_EQ(samples.front().UtilizationPercent, 6);
  EXPECT_EQ(samples.back().Upload, 65);
  EXPECT_EQ(d.Uploads, 65);
}

TEST(DevserverHistory, ForgetsAGPUThatNoUploadOfTheWindowCarried) {
  device d;
  recordUpload(d, json::array({gpu("GPU-gone"), gpu("GPU-stays")}));
  for (std::size_t i = 1; i < historyLength; ++i) recordUpload(d, json::array({gpu("GPU-stays")}));
  ASSERT_EQ(d.History.size(), 2u);  // its one upload is still in the window
  recordUpload(d, json::array({gpu("GPU-stays"), gpu("GPU-new")}));
  ASSERT_EQ(d.History.size(), 2u);
  EXPECT_EQ(d.History[0].UUID, "GPU-stays");
  EXPECT_EQ(d.History[1].UUID, "GPU-new");
}

TEST(DevserverHistory, AUUIDListedTwiceInOneUploadCountsOnce) {
  device d;
  recordUpload(d, json::array({gpu("GPU-a", 10), gpu("GPU-a", 90)}));
  ASSERT_EQ(d.History.size(), 1u);
  ASSERT_EQ(d.History[0].Samples.size(), 1u);
  EXPECT_EQ(d.History[0].Samples[0].UtilizationPercent, 10);
}

TEST(DevserverHistory, RefreshFollowsTheShortestInterval) {
  struct row {
    std::vector<std::int64_t> Reported;
    std::int64_t Pairing, Want;
  };
  for (const row& r : std::vector<row>{{{}, 60, 60},
                                       {{}, 5, 5},
                                       {{}, 2, 60},  // the monitor itself would use 60
                                       {{30, 10, 0}, 60, 10},
                                       {{0}, 900, 900},
                                       {{901}, 5, 60}}) {
    std::vector<device> devices;
    for (auto seconds : r.Reported) {
      devices.emplace_back();
      devices.back().IntervalSeconds = seconds;
    }
    EXPECT_EQ(refreshSeconds(devices, r.Pairing), r.Want) << "pairing " << r.Pairing;
  }
}

TEST(DevserverPage, DrawsFourChartsPerGPUWithGapsWhereAFigureIsMissing) {
  device d;
  d.DeviceID = "dev-1";
  d.DisplayName = "rig";
  for (json utilization : {json(10), json(20), json(nullptr), json(40), json(50)}) {
    recordUpload(d, json::array({gpu("GPU-a", utilization)}));
  }
  std::string page = renderPage({d}, 5);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
  EXPECT_EQ(count(page, "<svg "), 4u);
  EXPECT_NE(page.find("data-values=\"10,20,null,40,50\""), std::string::npos);
  EXPECT_NE(page.find("data-values=\"120.5,120.5,120.5,120.5,120.5\""), std::string::npos);
  // Utilization in two runs of two; the other three charts in one run each.
  EXPECT_EQ(count(page, "<polyline "), 5u);
  EXPECT_NE(page.find("<span class=\"latest\">1200 / 24564 MB</span>"), std::string::npos);
}

TEST(DevserverPage, EscapesEveryTextFromARig) {
  const std::string hostile = "<script>alert('x')</script>&\"";
  device d;
  d.DeviceID = d.DisplayName = d.AgentVersion = d.LastObservedAt = hostile;
  recordUpload(d, json::array({gpu(hostile, 1, hostile)}));
  std::string page = renderPage({d}, 60);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("'x'"), std::string::npos);
  EXPECT_EQ(count(page, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;"), 8u);
}

}  // namespace
}  // namespace devserver
