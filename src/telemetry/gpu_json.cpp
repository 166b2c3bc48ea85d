/*
 * Turns GPU readings into JSON values: one record per reading with its members in a fixed order,
 * and an array that keeps the input order.
 */
#include "telemetry/gpu_json.h"

namespace brackwen {

jsonValue gpuReadingJSON(const gpuReading& reading) {
  return jsonRecord{
      {"uuid", reading.UUID},
      {"name", reading.Name},
      {"memoryTotalMb", reading.MemoryTotalMB},
      {"memoryUsedMb", reading.MemoryUsedMB},
      {"utilizationPercent", reading.UtilizationPercent},
      {"temperatureC", reading.TemperatureC},
      {"powerWatts", reading.PowerWatts},
  };
}

jsonValue gpuReadingsJSON(std::span<const gpuReading> readings) {
  jsonArray list;
  // Reserved so the array grows only once.
  list.reserve(readings.size());
  for (const gpuReading& r : readings) list.push_back(gpuReadingJSON(r));
  return list;
}

}  // namespace brackwen
