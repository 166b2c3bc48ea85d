// One GPU's validated reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brackwen {

struct gpuReading {
  std::string UUID;
  std::string Name;
  // From 0 to 2,000,000 megabytes each; parseGPUOutput rejects used above total.
  std::int64_t MemoryTotalMB = 0;
  std::int64_t MemoryUsedMB = 0;
  // Absent for an empty field or an unavailable marker.
  std::optional<double> UtilizationPercent;
  std::optional<double> TemperatureC;
  std::optional<double> PowerWatts;
};

}  // namespace brackwen
