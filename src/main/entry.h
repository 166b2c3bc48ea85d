// The program's entry point, shared by the setup and the monitor executables.
#pragma once

#include <string>
#include <vector>

namespace brackwen {

// Parses the command line, answers --version, opens the monitor log and runs
// one mode: removal of the startup entry, the background loop or setup. Returns
// the exit status: 0 after a normal end, 1 when the log cannot be opened or
// the mode fails, 2 for a command-line error.
int runEntry(const std::vector<std::string>& args);

}  // namespace brackwen
