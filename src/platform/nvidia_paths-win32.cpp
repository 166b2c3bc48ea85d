#include "platform/nvidia_paths.h"
#include "platform/win32.h"

namespace brackwen {

namespace {

// The system folder ("C:\Windows\System32" where Windows lies on C:), asked
// of Windows, since Windows may be installed on another drive or folder.
std::string systemFolder() {
  wchar_t folder[MAX_PATH + 1];
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\System32";
  return toUTF8(std::wstring_view(folder, n));
}

}  // namespace

// Where the NVIDIA driver for Windows installs nvidia-smi: the system folder
// on current drivers, the NVSMI folder on older ones.
std::vector<std::string> nvidiaSMIFallbackPaths() {
  return {systemFolder() + "\\nvidia-smi.exe", "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvidia-smi.exe"};
}

}  // namespace brackwen
