// The parsers and writers on typical inputs: one cycle's nvidia-smi output,
// its telemetry body, a reply, the protected token and the service URL.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

#include "base/base64.h"
#include "base/json.h"
#include "bench_data.h"
#include "service/exchange.h"
#include "service/server_url.h"
#include "service/upload.h"
#include "telemetry/gpu_output.h"

namespace brackwen {
namespace {

// The bytes-processed figure is iterations times output size, so the report shows throughput:
// 1,000 iterations over a 2,000-byte output count 2,000,000 bytes. DoNotOptimize keeps each parse
// result from being thrown away.
void csvReadings(benchmark::State& state) {
  const std::string output = bench::eightGPUOutput();
  for (auto _ : state) benchmark::DoNotOptimize(parseGPUOutput(output));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(csvReadings);

void telemetryBodyJSON(benchmark::State& state) {
  const auto readings = bench::eightReadings();
  // The config is built once, outside the timed loop, so only building the body and writing its
  // JSON are measured. value() would throw before any timing if the gate refused this URL.
  const monitorConfig config{"dev-1", "token", normalizeServerURL("https://127.0.0.1/api").value(), "0.1.0", 60};
  // The time is taken once, so every iteration writes the same time stamp.
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(writeJSON(telemetryBody(config, readings, 60, now)));
}
BENCHMARK(telemetryBodyJSON);

void pairReplyJSON(benchmark::State& state) {
  // The "extra" member, with a nested object and array, is named by no field, so the timed input
  // also holds members that are not read into anything.
  const std::string reply =
      R"({"paired":true,"deviceId":"dev-6f1c2b7e","token":"tok-0123456789abcdef0123456789abcdef",)"
      R"("uploadIntervalSeconds":60,"serverTime":"2025-03-07T09:05:02Z","extra":{"a":[1,2,3]}})";
  // The targets and the field table are rebuilt in each iteration, so every read starts from fresh
  // values, and building them is part of the timed work.
  for (auto _ : state) {
    bool paired = false;
    std::string deviceID, token, serverTime;
    std::int64_t interval = 0;
    const std::array<jsonField, 5> fields{{{"paired", &paired},
                                           {"deviceId", &deviceID},
                                           {"token", &token},
                                           {"uploadIntervalSeconds", &interval},
                                           {"serverTime", &serverTime}}};
    benchmark::DoNotOptimize(readJSON(reply, fields));
  }
}
BENCHMARK(pairReplyJSON);

void base64Token(benchmark::State& state) {
  // The blob is 1 + 24 + 48 + 16 = 89 bytes, which encodes to 4 × ceil(89 / 3) = 120 characters
  // before the decode is timed.
  const std::string blob(1 + 24 + 48 + 16, '\x5a');  // version, nonce, a 48-byte token, tag
  for (auto _ : state) benchmark::DoNotOptimize(decodeBase64(encodeBase64(blob)));
}
BENCHMARK(base64Token);

void urlGate(benchmark::State& state) {
  // The leading blank and the trailing slash make the timed call trim and handle the slash, not
  // just accept the URL as it is.
  for (auto _ : state)
    benchmark::DoNotOptimize(normalizeServerURL(" https://monitor.example.com/api/brackwen/monitor/ "));
}
BENCHMARK(urlGate);

void redirectDecision(benchmark::State& state) {
  // The first hop is computed outside the loop. Only the 307 decision on a relative Location with
  // a query is timed, against an origin that uses the default HTTPS port 443.
  const apiHop from = firstHop("https://monitor.example.com/api/brackwen/monitor").value();
  const urlOrigin service{"https", "monitor.example.com", 443};
  for (auto _ : state) benchmark::DoNotOptimize(followRedirect(from, 307, "../v2/monitor?x=1", service));
}
BENCHMARK(redirectDecision);

}  // namespace
}  // namespace brackwen
