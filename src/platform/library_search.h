// Where the process may load libraries from.
#pragma once

namespace brackwen {

// Limits every later library load of the process, including those that the
// system's own libraries make at run time, to the system folder, so that no
// DLL planted beside the executable or on the search path is ever taken. The
// first call of both Windows executables; nothing to do elsewhere.
void loadLibrariesFromSystemFolderOnly();

}  // namespace brackwen
