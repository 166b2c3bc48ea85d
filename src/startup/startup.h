// The current user's startup entry that starts the monitor, and the monitor's path.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// The monitor executable beside the running one; the bare file name when the
// running executable's path is unknown. Never fails.
std::string monitorPath();
// The same for a given result of executablePath().
std::string monitorPathBeside(const result<std::string>& executable);

// The startup entry's command line: the path in double quotes, a blank, "--background".
std::string startupCommand(std::string_view monitorPath);

// Makes the monitor start with "--background" when the user logs on,
// replacing an earlier entry.
status installStartup(const std::string& monitorPath);
// Deletes the startup entry; a missing entry is success. Where a supervisor
// runs the entry (the systemd user manager on Linux), the monitor it runs
// stops with it.
status removeStartup();

// Starts the monitor with "--background" and does not wait for it: through
// the startup entry's supervisor where one holds the entry for this monitor (the
// systemd user manager on Linux, which then replaces the monitor it ran
// before), else as a detached process of its own.
status startBackgroundMonitor(const std::string& monitorPath);

}  // namespace brackwen
