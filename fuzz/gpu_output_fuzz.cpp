// nvidia-smi's CSV output with the readings rules, then the readings' JSON.
#include <cmath>

#include "fuzz_check.h"
#include "telemetry/gpu_json.h"
#include "telemetry/gpu_output.h"

using namespace brackwen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto readings = parseGPUOutput(fuzz::asText(data, size));
  if (!readings) return 0;
  // A parse that succeeds must yield at least one reading.
  fuzz::check(!readings->empty(), "an accepted output has a reading");
  for (const auto& r : *readings) {
    fuzz::check(r.MemoryUsedMB >= 0 && r.MemoryUsedMB <= r.MemoryTotalMB, "used memory within total");
    fuzz::check(r.MemoryTotalMB <= 2'000'000, "total memory within bound");
    // NaN is skipped because every comparison with NaN is false and would fail the range check.
    if (r.UtilizationPercent && !std::isnan(*r.UtilizationPercent)) {
      fuzz::check(*r.UtilizationPercent >= 0 && *r.UtilizationPercent <= 100, "utilization within 0 to 100");
    }
  }
  (void)writeJSON(gpuReadingsJSON(*readings));
  return 0;
}
