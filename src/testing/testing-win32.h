// Helpers of the Windows tests only, beside those of testing/testing.h:
// processes found and ended by their file name, and folders opened to others.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace brackwen::testing {

// The ids of the running processes with this file name ("BrackwenMonitor.exe").
std::vector<unsigned long> processesNamed(const std::wstring& name);
// Those of them whose parent is no longer running.
std::vector<unsigned long> orphansNamed(const std::wstring& name);
// Ends every process with this file name, again and again until none is
// listed; false when one is still listed after bound.
bool endProcessesNamed(const std::wstring& name, std::chrono::milliseconds bound);

// Grants the group that sidText names ("S-1-1-0", Everyone) the rights to add
// and delete the entries of folder, beside what its DACL grants already. True
// when the folder's DACL then shows the grant (Wine, which keeps rights as Unix
// mode bits, shows one for Everyone only).
bool grantFolderWrite(const std::filesystem::path& folder, const wchar_t* sidText);

}  // namespace brackwen::testing
