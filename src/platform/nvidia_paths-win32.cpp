#include "platform/nvidia_paths.h"

namespace brackwen {

// Where the NVIDIA driver for Windows installs nvidia-smi: the system folder
// on current drivers, the NVSMI folder on older ones.
std::vector<std::string> nvidiaSMIFallbackPaths() {
  return {"C:\\Windows\\System32\\nvidia-smi.exe", "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvidia-smi.exe"};
}

}  // namespace brackwen
