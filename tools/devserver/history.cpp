/*
 * Keeps each device's per-GPU readings over its recent uploads and answers the timing questions of
 * the page. recordUpload numbers each upload by the device's upload count, appends one sample per
 * GPU, ages out samples older than historyLength uploads and keeps at most historyGPUs GPUs.
 * intervalOf clamps an upload interval; isStale and refreshSeconds both build on it.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "service.h"

namespace devserver {

namespace {

using nlohmann::json;

// A figure as the page draws it: a finite number, else nothing.
std::optional<double> figure(const json& gpu, const char* name) {
  auto it = gpu.find(name);
  // Missing, non-numeric, infinite and NaN figures all become nullopt, which the chart draws as a
  // gap.
  if (it == gpu.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

void recordUpload(device& d, const json& gpus) {
  // The count rises first, so this upload's samples carry the new number.
  ++d.Uploads;
  d.LastGPUs = gpus;
  for (const json& g : gpus) {
    std::string uuid = g["uuid"].get<std::string>();
    auto it = std::find_if(d.History.begin(), d.History.end(), [&](const gpuHistory& h) { return h.UUID == uuid; });
    if (it == d.History.end()) it = d.History.insert(d.History.end(), gpuHistory{uuid, {}, {}});
    // A UUID listed twice in one upload is drawn once, from its first entry.
    if (!it->Samples.empty() && it->Samples.back().Upload == d.Uploads) continue;
    it->Name = g["name"].get<std::string>();
    it->Samples.push_back(gpuSample{d.Uploads, figure(g, "utilizationPercent"), figure(g, "temperatureC"),
                                    figure(g, "powerWatts"), figure(g, "memoryUsedMb"), figure(g, "memoryTotalMb")});
  }
  for (gpuHistory& h : d.History) {
    // A sample goes once historyLength newer uploads exist: with 60, upload 1 is dropped when
    // upload 61 arrives. GPUs absent from recent uploads age out the same way and are erased when
    // empty.
    while (!h.Samples.empty() && h.Samples.front().Upload + static_cast<std::int64_t>(historyLength) <= d.Uploads) {
      h.Samples.pop_front();
    }
  }
  std::erase_if(d.History, [](const gpuHistory& h) { return h.Samples.empty(); });
  if (d.History.size() > historyGPUs) {
    // Keep the GPUs that uploaded last (the first listed among equals), in
    // their order of first appearance.
    std::vector<std::size_t> order(d.History.size());
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps the earlier index first among equal last uploads; rebuilding by index
    // restores first-appearance order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return d.History[a].Samples.back().Upload > d.History[b].Samples.back().Upload;
    });
    std::vector<bool> keep(d.History.size());
    for (std::size_t i = 0; i < historyGPUs; ++i) keep[order[i]] = true;
    std::vector<gpuHistory> kept;
    for (std::size_t i = 0; i < d.History.size(); ++i) {
      if (keep[i]) kept.push_back(std::move(d.History[i]));
    }
    d.History = std::move(kept);
  }
}

std::int64_t intervalOf(const device& d, std::int64_t pairingInterval) {
  std::int64_t seconds = d.IntervalSeconds > 0 ? d.IntervalSeconds : pairingInterval;
  // Interval 3 or 1000 gives 60, 30 stays 30; a device without its own interval uses the pairing
  // one.
  return seconds >= 5 && seconds <= 900 ? seconds : 60;
}

bool isStale(const device& d, std::int64_t now, std::int64_t pairingInterval) {
  std::int64_t since = d.LastUploadAt != 0 ? d.LastUploadAt : d.PairedAt;
  // A device that never uploaded counts from its pairing time.
  return now - since > staleIntervals * intervalOf(d, pairingInterval);
}

std::int64_t refreshSeconds(const std::vector<device>& devices, std::int64_t pairingInterval) {
  std::int64_t shortest = 0;
  for (const device& d : devices) {
    // Only positive intervals count; with none, shortest stays 0 and intervalOf falls back to
    // pairingInterval.
    if (d.IntervalSeconds > 0 && (shortest == 0 || d.IntervalSeconds < shortest)) shortest = d.IntervalSeconds;
  }
  // The monitor's own rule: an interval outside 5 to 900 seconds becomes 60.
  device judged;
  judged.IntervalSeconds = shortest;
  return intervalOf(judged, pairingInterval);
}

}  // namespace devserver
