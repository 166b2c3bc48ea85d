// Inputs shared by the benchmarks: nvidia-smi output for a rig of eight GPUs
// and the readings it gives.
#pragma once

#include <string>
#include <vector>

#include "telemetry/gpu_output.h"

namespace brackwen::bench {

inline std::string eightGPUOutput() {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += "GPU-6f1c2b7e-0d3a-4c55-9e1b-00000000000" + std::to_string(i) + ", NVIDIA GeForce RTX 4090, 24564, " +
           std::to_string(1024 + i * 100) + ", " + std::to_string(30 + i) + ", " + std::to_string(50 + i) + ", " +
           std::to_string(120 + i) + ".25\n";
  }
  return out;
}

inline std::vector<gpuReading> eightReadings() { return *parseGPUOutput(eightGPUOutput()); }

}  // namespace brackwen::bench
