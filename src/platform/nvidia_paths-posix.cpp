#include "platform/nvidia_paths.h"

namespace brackwen {

// The Linux driver installs nvidia-smi in a directory on the search path.
std::vector<std::string> nvidiaSMIFallbackPaths() { return {}; }

}  // namespace brackwen
