// The current user's logon entry that starts the monitor: the value
// "BrackwenMonitor" of the Run key on Windows, a systemd user unit enabled for
// default.target on Linux.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace brackwen {

// What the entry starts.
struct logonCommand {
  std::string Program;                 // full path of the executable
  std::vector<std::string> Arguments;  // its arguments, such as "--background"
  std::string CommandLine;             // the same as one Windows command line
};

// Creates or replaces the entry. A failure to create its place (the Run key,
// the unit folders) reads "could not configure Windows startup: " and the OS
// error; a failure to write it is the bare OS error.
status installLogonEntry(const logonCommand& command);
// Deletes the entry; a missing entry or place is success and creates nothing.
status removeLogonEntry();

}  // namespace brackwen
