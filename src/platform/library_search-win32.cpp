#include "platform/library_search.h"
#include "platform/win32.h"

namespace brackwen {

void loadLibrariesFromSystemFolderOnly() {
  // Windows 10 always has it; it fails only for flags it does not know.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace brackwen
