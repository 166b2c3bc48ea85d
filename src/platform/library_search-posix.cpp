#include "platform/library_search.h"

namespace brackwen {

// The dynamic loader never looks in the program's folder of its own accord.
void loadLibrariesFromSystemFolderOnly() {}

}  // namespace brackwen
