// Stand-ins for the run modes until they are part of the
// build: the entry point reaches them through its ordinary path.
#include "main/modes.h"

namespace brackwen {

status runBackground(bool) { return fail("background monitor is not available in this build yet"); }

status runSetup(const std::string&, bool) { return fail("setup is not available in this build yet"); }

}  // namespace brackwen
