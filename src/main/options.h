// The command line: five options, parsed with the rules of Go's flag package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen {

struct monitorOptions {
  bool Background = false;     // run the monitor loop instead of setup
  bool Once = false;           // one reading, one upload, then return
  std::string Server;          // service URL for setup
  bool RemoveStartup = false;  // remove the startup entry, then end
  bool Version = false;        // print the version, then end
};

// What parsing gives: the options, or the text for standard error and the
// status that the process ends with at once (2 for an error, 0 for help).
struct parsedOptions {
  monitorOptions Options;
  std::optional<int> ExitStatus;
  std::string Stderr;
};

// args[0] is the program's path and is not parsed. Parsing stops at the first
// argument that is not an option, at "-", and after "--".
parsedOptions parseOptions(const std::vector<std::string>& args);

// "Usage of <program>:" and one entry per option, in alphabetical order.
std::string usageText(std::string_view program);

}  // namespace brackwen
