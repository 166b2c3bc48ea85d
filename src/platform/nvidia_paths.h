// Where the NVIDIA driver installs its tools on this platform.
#pragma once

#include <string>
#include <vector>

namespace brackwen {

// Fixed paths of nvidia-smi to try, in order, when the search path does not
// have it. Empty where the driver puts it on the search path.
std::vector<std::string> nvidiaSMIFallbackPaths();

}  // namespace brackwen
