#include "service/upload.h"

#include <cstdio>

#include "base/clock.h"
#include "service/exchange.h"
#include "telemetry/gpu_json.h"

namespace brackwen {

std::string formatObservedAt(std::chrono::system_clock::time_point time) {
  utcTime parts = utcTimeOf(time);
  std::string out = formatUTC(parts, '-', 'T');
  if (parts.Nanosecond != 0) {
    // The fraction without trailing zeros: ".5", ".123456789".
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(parts.Nanosecond));
    out += digits;
    out.erase(out.find_last_not_of('0') + 1);
  }
  out += 'Z';
  return out;
}

jsonValue telemetryBody(const monitorConfig& config, std::span<const gpuReading> readings, std::int64_t intervalSeconds,
                        std::chrono::system_clock::time_point now) {
  return jsonObject{
      {"action", "telemetry"},
      {"agentVersion", config.AgentVersion},
      {"gpus", gpuReadingsJSON(readings)},
      {"intervalSeconds", intervalSeconds},
      {"observedAt", formatObservedAt(now)},
  };
}

status upload(const monitorConfig& config, std::span<const gpuReading> readings, std::int64_t intervalSeconds) {
  jsonValue body = telemetryBody(config, readings, intervalSeconds, std::chrono::system_clock::now());
  telemetryResponse reply;
  const jsonField fields[] = {{"accepted", &reply.Accepted}, {"observedAt", &reply.ObservedAt}};
  if (auto sent = apiRequest(config.ServerURL, config.Token, body, fields); !sent) return sent;
  if (!reply.Accepted) return fail("Brackwen did not accept the telemetry reading");
  return {};
}

}  // namespace brackwen
