// The JSON form of GPU readings: one object of seven members in declared
// order, absent values as null.
#pragma once

#include <span>

#include "base/json.h"
#include "telemetry/gpu_reading.h"

namespace brackwen {

// {"uuid","name","memoryTotalMb","memoryUsedMb","utilizationPercent","temperatureC","powerWatts"}
jsonValue gpuReadingJSON(const gpuReading& reading);
// The readings as an array, in list order.
jsonValue gpuReadingsJSON(std::span<const gpuReading> readings);

}  // namespace brackwen
