// The telemetry upload: one set of GPU readings posted with the rig's token.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "service/monitor_config.h"
#include "telemetry/gpu_reading.h"

namespace brackwen {

// The reply to a telemetry request.
struct telemetryResponse {
  bool Accepted = false;
  std::string ObservedAt;  // read, not used
};

// UTC time as 2026-03-14T09:26:53Z, with "." and the nanoseconds (trailing
// zeros removed) before the Z when there is a fraction of a second.
std::string formatObservedAt(std::chrono::system_clock::time_point time);

// The telemetry request body: action, agentVersion (the configuration's),
// gpus, intervalSeconds, observedAt.
jsonValue telemetryBody(const monitorConfig& config, std::span<const gpuReading> readings, std::int64_t intervalSeconds,
                        std::chrono::system_clock::time_point now);

// Sends the readings to config.ServerURL with config.Token; fails unless the
// service answers that it accepted them.
status upload(const monitorConfig& config, std::span<const gpuReading> readings, std::int64_t intervalSeconds);

}  // namespace brackwen
