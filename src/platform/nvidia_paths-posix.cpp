#include "platform/nvidia_paths.h"

namespace brackwen {

// The Linux driver installs nvidia-smi in a directory on the search path.
// Under WSL the tool comes with the Windows driver, in /usr/lib/wsl/lib, which
// is often not on the search path (never on root's).
std::vector<std::string> nvidiaSMIFallbackPaths() { return {"/usr/lib/wsl/lib/nvidia-smi"}; }

}  // namespace brackwen
