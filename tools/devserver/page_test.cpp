// The page's history and drawing, on values. The browser check
// (check-page.sh) covers the page as rendered.
#include <gtest/gtest.h>

#include "service.h"

namespace devserver {
namespace {

using nlohmann::json;

// Builds one GPU entry in the shape checkGPUs accepts. Utilization is a json so a test can pass
// null for a figure the GPU did not report; every other figure is fixed, so power reads 120.5 in
// every sample.
json gpu(const std::string& uuid, json utilization = 50, const std::string& name = "NVIDIA GeForce RTX 4090") {
  return json{{"uuid", uuid},
              {"name", name},
              {"memoryTotalMb", 24564},
              {"memoryUsedMb", 1200},
              {"utilizationPercent", utilization},
              {"temperatureC", 45},
              {"powerWatts", 120.5}};
}

// Counts occurrences, overlapping ones included, because each search restarts one character past
// the last match: "aaa" holds "aa" twice.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sixty-five uploads with utilization equal to the upload number. The window drops the oldest
// five, so it holds uploads 6 to 65 and its first utilization is 6, while Uploads still counts all
// 65.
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

// GPU-gone rides only in upload 1. After historyLength-1 more uploads it is still inside the
// window; upload historyLength+1 pushes it out, and GPU-new takes the place after GPU-stays.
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

// Two entries with one uuid in one upload make one sample, and the first entry (utilization 10) is
// the one kept.
TEST(DevserverHistory, AUUIDListedTwiceInOneUploadCountsOnce) {
  device d;
  recordUpload(d, json::array({gpu("GPU-a", 10), gpu("GPU-a", 90)}));
  ASSERT_EQ(d.History.size(), 1u);
  ASSERT_EQ(d.History[0].Samples.size(), 1u);
  EXPECT_EQ(d.History[0].Samples[0].UtilizationPercent, 10);
}

// A rig that reports 256 new GPUs at every upload (the most an upload may
// carry) costs no more than historyGPUs GPUs: the last ones it reported.
TEST(DevserverHistory, KeepsAtMostHistoryGPUsPerDevice) {
  // Sixty uploads of 256 fresh GPUs each. Only the last upload's first historyGPUs UUIDs (GPU-60-0
  // to GPU-60-31) survive, the page draws one GPU section for each, and the page stays under
  // 200,000 bytes.
  device d;
  for (int upload = 1; upload <= 60; ++upload) {
    json gpus = json::array();
    for (int i = 0; i < 256; ++i) gpus.push_back(gpu("GPU-" + std::to_string(upload) + "-" + std::to_string(i)));
    recordUpload(d, gpus);
  }
  ASSERT_EQ(d.History.size(), historyGPUs);
  for (std::size_t i = 0; i < historyGPUs; ++i) EXPECT_EQ(d.History[i].UUID, "GPU-60-" + std::to_string(i));
  std::string page = renderPage({d}, 5, 1000, 5);
  EXPECT_EQ(count(page, "<section class=\"gpu\""), historyGPUs);
  EXPECT_LT(page.size(), 200'000u);

  // GPUs that keep uploading stay ahead of a stream of new ones, in their
  // order of first appearance.
  device steady;
  // Each upload carries 30 recurring GPUs and 10 that appear once. With room for historyGPUs (32),
  // the steady ones keep slots 0 to 29, and the last two slots go to the first two new GPUs of the
  // last upload.
  for (int upload = 1; upload <= 5; ++upload) {
    json gpus = json::array();
    for (int i = 0; i < 30; ++i) gpus.push_back(gpu("GPU-steady-" + std::to_string(i)));
    for (int i = 0; i < 10; ++i) gpus.push_back(gpu("GPU-new-" + std::to_string(upload) + "-" + std::to_string(i)));
    recordUpload(steady, gpus);
  }
  ASSERT_EQ(steady.History.size(), historyGPUs);
  EXPECT_EQ(steady.History[0].UUID, "GPU-steady-0");
  EXPECT_EQ(steady.History[29].UUID, "GPU-steady-29");
  EXPECT_EQ(steady.History[30].UUID, "GPU-new-5-0");
  EXPECT_EQ(steady.History[31].UUID, "GPU-new-5-1");
  // The steady GPUs were carried by all five uploads, so each holds five samples.
  EXPECT_EQ(steady.History[0].Samples.size(), 5u);
}

TEST(DevserverHistory, StaleAfterThreeIntervalsWithoutAnUpload) {
  struct row {
    const char* Name;
    std::int64_t Reported, Pairing, PairedAt, LastUploadAt, Now;
    bool Stale;
  };
  // With interval 5, a rig is stale only past 3*5 = 15 s, so 215 is fine and 216 is stale. Never
  // uploaded (LastUploadAt 0) counts from PairedAt with the pairing interval 10: 30 s is fine, 31
  // s is stale. A reported 100000 is outside 5 to 900, so 60 applies and the limit is 180 s.
  const row rows[] = {
      {"just uploaded", 5, 60, 100, 200, 200, false},
      {"three intervals exactly", 5, 60, 100, 200, 215, false},
      {"past three intervals", 5, 60, 100, 200, 216, true},
      {"never uploaded, paired recently", 0, 10, 100, 0, 130, false},
      {"never uploaded, paired long ago", 0, 10, 100, 0, 131, true},
      {"an interval the monitor would not use counts as 60", 100000, 5, 0, 1000, 1180, false},
      {"an interval the monitor would not use counts as 60, past it", 100000, 5, 0, 1000, 1181, true},
      {"a huge interval does not overflow", INT64_MAX, 5, 0, 1000, 1181, true},
  };
  // Each row gets a fresh device so no field carries over, and the row's name labels a failed
  // expectation.
  for (const row& r : rows) {
    device d;
    d.IntervalSeconds = r.Reported;
    d.PairedAt = r.PairedAt;
    d.LastUploadAt = r.LastUploadAt;
    EXPECT_EQ(isStale(d, r.Now, r.Pairing), r.Stale) << r.Name;
  }
}

TEST(DevserverHistory, RefreshFollowsTheShortestInterval) {
  struct row {
    std::vector<std::int64_t> Reported;
    std::int64_t Pairing, Want;
  };
  // The shortest non-zero reported interval wins, else the pairing interval, and a value outside 5
  // to 900 becomes 60: {30,10,0} gives 10, {0} with pairing 900 gives 900, {901} gives 60 even
  // though pairing is 5.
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
  // Five uploads with utilization null in the third. The one GPU gets four charts, the null is
  // kept in data-values, and the utilization line breaks into two polylines around the gap.
  for (json utilization : {json(10), json(20), json(nullptr), json(40), json(50)}) {
    recordUpload(d, json::array({gpu("GPU-a", utilization)}));
  }
  // The arguments are refresh 5, now 1000 and pairing interval 5; the refresh becomes the meta
  // refresh content.
  std::string page = renderPage({d}, 5, 1000, 5);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
  EXPECT_EQ(count(page, "<svg "), 4u);
  EXPECT_NE(page.find("data-values=\"10,20,null,40,50\""), std::string::npos);
  EXPECT_NE(page.find("data-values=\"120.5,120.5,120.5,120.5,120.5\""), std::string::npos);
  // Utilization in two runs of two; the other three charts in one run each.
  EXPECT_EQ(count(page, "<polyline "), 5u);
  EXPECT_NE(page.find("<span class=\"latest\">1200 / 24564 MB</span>"), std::string::npos);
}

// At now=1000 with interval 5, alive uploaded 4 s ago (within 15 s), quiet uploaded 16 s ago (past
// 15 s, so stale), and fresh never uploaded but was paired 2 s ago, so it is not stale.
TEST(DevserverPage, ShowsHowLongAgoEachRigUploadedAndMarksStaleOnes) {
  device alive, quiet, fresh;
  alive.DeviceID = "dev-alive";
  alive.DisplayName = quiet.DisplayName = fresh.DisplayName = "RTX 4090 rig";  // same name, told apart by the ID
  alive.IntervalSeconds = quiet.IntervalSeconds = 5;
  alive.LastUploadAt = 1000 - 4;
  alive.LastObservedAt = "2026-12-16T17:01:16.123456789Z";
  recordUpload(alive, json::array({gpu("GPU-a")}));
  quiet.DeviceID = "dev-quiet";
  quiet.LastUploadAt = 1000 - 16;
  quiet.LastObservedAt = "2026-12-16T17:01:04Z";
  recordUpload(quiet, json::array({gpu("GPU-b")}));
  fresh.DeviceID = "dev-fresh";
  fresh.PairedAt = 1000 - 2;
  std::string page = renderPage({alive, quiet, fresh}, 5, 1000, 5);
  // Cuts out one rig's section, from the rig section opening before its data-device attribute to
  // the next rig section. For the last rig no next section is found, so the cut runs to the end of
  // the page.
  auto section = [&](const std::string& id) {
    auto at = page.find("data-device=\"" + id + "\"");
    EXPECT_NE(at, std::string::npos) << id;
    auto from = page.rfind("<section class=\"rig", at);
    return page.substr(from, page.find("</section>\n<section class=\"rig", at) - from);
  };
  std::string a = section("dev-alive"), q = section("dev-quiet"), f = section("dev-fresh");
  EXPECT_TRUE(a.starts_with("<section class=\"rig\" ")) << a;
  EXPECT_NE(a.find("<h2>RTX 4090 rig <small>device dev-alive</small></h2>"), std::string::npos) << a;
  // The upload time is our clock, 996 seconds since 1970, shown as UTC. The rig's observed time is
  // shown to the second, with its fraction dropped.
  EXPECT_NE(a.find("<p class=\"alive\">last upload 4 s ago at 1970-01-01 00:16:36 UTC, "
                   "observed on the rig at 2026-12-16 17:01:16 UTC</p>"),
            std::string::npos)
      << a;
  EXPECT_EQ(a.find("stale"), std::string::npos) << a;
  EXPECT_TRUE(q.starts_with("<section class=\"rig stale\" ")) << q;
  EXPECT_NE(q.find("<p class=\"alive stale\">last upload 16 s ago at "), std::string::npos) << q;
  EXPECT_NE(q.find("observed on the rig at 2026-12-16 17:01:04 UTC"), std::string::npos) << q;
  EXPECT_NE(q.find("<span class=\"stale-mark\">stale: no upload for more than 3 intervals (15 s)</span>"),
            std::string::npos)
      << q;
  EXPECT_NE(f.find("no upload yet; paired 2 s ago"), std::string::npos) << f;
  EXPECT_EQ(f.find("stale"), std::string::npos) << f;
}

TEST(DevserverText, PrintsClientTextOnOneSafeLine) {
  struct row {
    std::string In, Out;
  };
  const row rows[] = {
      {"rig-01 RTX 4090", "rig-01 RTX 4090"},
      {"Gr\u00fc\u00dfe \u00a0\u4e2d\U0001f525", "Gr\u00fc\u00dfe \u00a0\u4e2d\U0001f525"},
      {"a\nb\rc\td\x1b[2Je\x7f", "a\\x0ab\\x0dc\\x09d\\x1b[2Je\\x7f"},
      // C1 controls, which a terminal may take as ESC sequences (U+009B is CSI).
      {"x\u0085y\u009b31mz\u0080\u009f", "x\\u0085y\\u009b31mz\\u0080\\u009f"},
      // Bytes that are not UTF-8, among them a lone CSI byte.
      {"\x9b"
       "31m \xc2 \xe0\x80\x80 \xed\xa0\x80 \xff",
       "\\x9b31m \\xc2 \\xe0\\x80\\x80 \\xed\\xa0\\x80 \\xff"},
      {"back\\slash \\x41", "back\\\\slash \\\\x41"},
  };
  for (const row& r : rows) EXPECT_EQ(printable(r.In), r.Out) << r.In;
}

TEST(DevserverPage, EscapesEveryTextFromARig) {
  // The same text fills the device ID, display name, agent version, observed time, GPU uuid and
  // GPU name. No raw script tag or quoted 'x' may survive, and the fully escaped form must appear
  // 8 times.
  const std::string hostile = "<script>alert('x')</script>&\"";
  device d;
  d.DeviceID = d.DisplayName = d.AgentVersion = d.LastObservedAt = hostile;
  // A non-zero LastUploadAt, 10 s before now, makes the device count as having uploaded, instead
  // of showing no upload yet.
  d.LastUploadAt = 990;
  recordUpload(d, json::array({gpu(hostile, 1, hostile)}));
  std::string page = renderPage({d}, 60, 1000, 60);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("'x'"), std::string::npos);
  EXPECT_EQ(count(page, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;"), 8u);
}

}  // namespace
}  // namespace devserver
