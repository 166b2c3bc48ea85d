// Reading the GPUs through NVIDIA's nvidia-smi tool.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "telemetry/gpu_reading.h"

namespace brackwen {

// How long one query may take. A GPU that sleeps can take seconds to wake;
// a tool that hangs past this is killed.
inline constexpr std::chrono::milliseconds nvidiaSMIBound{60'000};

// The nvidia-smi to run: found on the search path, else at the platform's
// fixed install paths; empty text when there is none.
std::string nvidiaSMIPath();

// Runs the GPU query once and returns one reading per accepted row, at least
// one, or an error.
result<std::vector<gpuReading>> readGPUs();

// readGPUs with the tool's run bounded by bound instead of nvidiaSMIBound.
result<std::vector<gpuReading>> readGPUsWithin(std::chrono::milliseconds bound);

}  // namespace brackwen
