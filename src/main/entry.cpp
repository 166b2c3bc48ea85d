#include "main/entry.h"

#include "base/text.h"
#include "base/version.h"
#include "main/modes.h"
#include "main/options.h"
#include "main/prompt.h"
#include "platform/console.h"
#include "startup/startup.h"
#include "state/log.h"

namespace brackwen {

int runEntry(const std::vector<std::string>& args) {
  parsedOptions parsed = parseOptions(args);
  if (parsed.ExitStatus) {
    writeStandardError(parsed.Stderr);
    return *parsed.ExitStatus;
  }
  const monitorOptions& options = parsed.Options;
  if (options.Version) {
    writeStandardOutput(std::string(monitorVersion) + "\n");
    return 0;
  }

  // Open before anything else, so that every later failure can be logged.
  auto log = configureLogging();
  if (!log) {
    writeStandardError("Could not open monitor log: " + errorText(log.error()) + "\n");
    return 1;
  }

  if (options.RemoveStartup) {
    if (auto removed = removeStartup(); !removed) {
      logMessage(errorText(removed.error()));
      return 1;
    }
    writeStandardOutput("Windows startup entry removed.\n");
    return 0;
  }

  status outcome = options.Background ? runBackground(options.Once) : runSetup(options.Server, options.Once);
  if (!outcome) {
    std::string text = errorText(outcome.error());
    logMessage("monitor stopped: " + text);
    writeStandardError("Brackwen Monitor stopped: " + text + "\n");
  }
  // Setup started from Explorer or the Start menu has a window of its own that
  // would close before its last lines, or its error, could be read.
  if (!options.Background) {
    inputReader in;
    holdConsoleWindow(in);
  }
  return outcome ? 0 : 1;
}

}  // namespace brackwen
