/*
 * Marks the process non-dumpable through prctl, so no core dump is written.
 */
#include <sys/prctl.h>

#include "platform/dumps.h"

namespace brackwen {

void keepOutOfCoreDumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace brackwen
