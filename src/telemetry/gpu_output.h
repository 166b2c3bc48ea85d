// Turning nvidia-smi's CSV output into validated GPU readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "telemetry/gpu_reading.h"

namespace brackwen {

// A memory figure: the trimmed text is an optional sign and decimal digits,
// from 0 to 2,000,000. Fails with "invalid NVIDIA memory value " and the text
// as received, in double quotes and escaped.
result<std::int64_t> parseInt(std::string_view text);

// An optional figure: empty, "N/A", "[N/A]", "[Not Supported]", "[Unknown
// Error]" or "[Insufficient Permissions]" (any case) once trimmed is absent;
// otherwise a number (see readFloat64) from -100,000 to 100,000, where
// not-a-number passes. Fails with "invalid NVIDIA telemetry value " and the
// trimmed text, in double quotes and escaped.
result<std::optional<double>> parseOptionalFloat(std::string_view text);

// The readings in the rows of the output of the GPU query, in row order.
// Rows without exactly seven fields, or with a blank first field, are
// skipped. Fails on a CSV fault, on the first figure that fails its rule,
// when used memory exceeds total or utilization lies outside 0 to 100, and
// when no row is accepted.
result<std::vector<gpuReading>> parseGPUOutput(std::string_view output);

}  // namespace brackwen
