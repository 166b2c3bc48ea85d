// The program's command-line arguments.
#pragma once

#include <string>
#include <vector>

namespace brackwen {

// The arguments as UTF-8, the program's own path first. On Windows they come
// from the wide command line (main's argv is in the ANSI code page there).
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace brackwen
