#include "service/upload.h"

#include <cstdio>

#include "service/exchange.h"
#include "telemetry/gpu_json.h"

namespace brackwen {

std::string formatObservedAt(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(time);
  auto day = floor<days>(ns);
  year_month_day date{day};
  hh_mm_ss<nanoseconds> clock{ns - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  std::string out = text;
  if (long long fraction = clock.subseconds().count(); fraction != 0) {
    std::snprintf(text, sizeof text, ".%09lld", fraction);
    std::string digits = text;
    digits.erase(digits.find_last_not_of('0') + 1);
    out += digits;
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
