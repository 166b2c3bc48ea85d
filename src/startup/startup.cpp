#include "startup/startup.h"

#include "platform/executable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/startup_entry.h"

namespace brackwen {

std::string monitorPathBeside(const result<std::string>& executable) {
  if (!executable) return std::string(monitorFileName);
  // Our own lexical helpers: the UTF-8 text is never read in a code page.
  return siblingPath(*executable, monitorFileName);
}

std::string monitorPath() { return monitorPathBeside(executablePath()); }

std::string startupCommand(std::string_view monitorPath) {
  std::string command = "\"";
  command += monitorPath;
  command += "\" --background";
  return command;
}

namespace {

startupEntry backgroundEntry(const std::string& monitorPath) {
  return startupEntry{monitorPath, {"--background"}, startupCommand(monitorPath)};
}

}  // namespace

status installStartup(const std::string& monitorPath) { return installStartupEntry(backgroundEntry(monitorPath)); }

status removeStartup() { return removeStartupEntry(); }

status startBackgroundMonitor(const std::string& monitorPath) {
  auto supervised = startThroughStartupEntry(backgroundEntry(monitorPath));
  if (!supervised) return fail(supervised.error());
  if (*supervised) return {};
  return startDetached(monitorPath, {"--background"});
}

}  // namespace brackwen
