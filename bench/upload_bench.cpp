// One upload over HTTPS on loopback to an in-process server: with the
// connection kept between uploads, and with the server closing it after every
// reply so that each upload makes a fresh TLS handshake. Client and server
// share the process, so CPU time covers both ends.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "platform/http_testing.h"
#include "service/upload.h"
#include "testing/test_server.h"

namespace brackwen {
namespace {

void uploadHTTPS(benchmark::State& state, bool reuse) {
  testing::testServer server(true);
  server.server().set_keep_alive_max_count(reuse ? 1000000 : 1);
  server.on("POST", "/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true,"observedAt":"2025-03-07T09:05:02Z"})", "application/json");
  });
  server.start();
  setTestCAFileForTesting(testing::testCerts().CAFile.string());
  const auto readings = bench::eightReadings();
  const monitorConfig config{"dev-1", "token", normalizeServerURL(server.url("/api")).value(), "0.1.0", 60};
  for (auto _ : state) {
    if (auto sent = upload(config, readings, 60); !sent) {
      state.SkipWithError(errorText(sent.error()).c_str());
      break;
    }
  }
  state.counters["connections"] = server.connections();
  setTestCAFileForTesting("");
}

void uploadReusedConnection(benchmark::State& state) { uploadHTTPS(state, true); }
void uploadFreshHandshake(benchmark::State& state) { uploadHTTPS(state, false); }
BENCHMARK(uploadReusedConnection)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(uploadFreshHandshake)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace brackwen
