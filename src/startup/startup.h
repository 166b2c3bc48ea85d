// The per-user logon entry that starts the monitor.
#pragma once

#include "base/error.h"

namespace brackwen {

// Deletes the logon entry; a missing entry counts as success.
status removeStartup();

}  // namespace brackwen
