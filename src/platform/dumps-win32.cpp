#include "platform/dumps.h"

namespace brackwen {

void keepOutOfCoreDumps() {}

}  // namespace brackwen
