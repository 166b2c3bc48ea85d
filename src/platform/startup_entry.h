// The current user's startup entry that starts the monitor: the value
// "BrackwenMonitor" of the Run key on Windows, a systemd user unit enabled for
// default.target on Linux.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace brackwen {

// The startup entry: what it starts.
struct startupEntry {
  std::string Program;                 // full path of the executable
  std::vector<std::string> Arguments;  // its arguments, such as "--background"
  std::string CommandLine;             // the same as one Windows command line
};

// Creates or replaces the entry. A failure to create its place (the Run key,
// the unit folders) reads "could not configure Windows startup: " and the OS
// error; a failure to write it is the bare OS error.
status installStartupEntry(const startupEntry& entry);
// Deletes the entry; a missing entry or place is success and creates nothing.
// On Linux a user manager that runs the entry's unit also stops the program
// it started, since the entry and that program go together there.
status removeStartupEntry();

// Starts the entry's program through the system that runs the entry, when
// there is one that answers and that holds this very entry:
// on Linux the user's systemd manager ("systemctl --user restart"), so that it
// watches the program, restarts it when it fails and replaces the one it ran
// before. True when it did; false, having started nothing, when the caller
// starts the program itself (always on Windows, where the Run key is only
// read at logon). A start that the manager refuses is an error.
result<bool> startThroughStartupEntry(const startupEntry& entry);

}  // namespace brackwen
