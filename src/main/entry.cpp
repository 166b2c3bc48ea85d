#include "main/entry.h"

#include <cstdio>

#include "base/version.h"
#include "main/modes.h"
#include "main/options.h"
#include "startup/startup.h"
#include "state/log.h"

namespace brackwen {

namespace {

void writeTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string withoutTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

int runEntry(const std::vector<std::string>& args) {
  parsedOptions parsed = parseOptions(args);
  if (parsed.ExitStatus) {
    writeTo(stderr, parsed.Stderr);
    return *parsed.ExitStatus;
  }
  const monitorOptions& options = parsed.Options;
  if (options.Version) {
    writeTo(stdout, std::string(monitorVersion) + "\n");
    return 0;
  }

  // Open before anything else, so that every later failure can be logged.
  auto log = configureLogging();
  if (!log) {
    writeTo(stderr, "Could not open monitor log: " + errorText(log.error()) + "\n");
    return 1;
  }

  if (options.RemoveStartup) {
    if (auto removed = removeStartup(); !removed) {
      logMessage(errorText(removed.error()));
      return 1;
    }
    writeTo(stdout, "Windows startup entry removed.\n");
    return 0;
  }

  status outcome =
      options.Background ? runBackground(options.Once) : runSetup(withoutTrailingSlashes(options.Server), options.Once);
  if (!outcome) {
    std::string text = errorText(outcome.error());
    logMessage("monitor stopped: " + text);
    writeTo(stderr, "Brackwen Monitor stopped: " + text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace brackwen
