#include "startup/startup.h"

#include "platform/autostart.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/process.h"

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

logonCommand backgroundCommand(const std::string& monitorPath) {
  return logonCommand{monitorPath, {"--background"}, startupCommand(monitorPath)};
}

}  // namespace

status installStartup(const std::string& monitorPath) { return installLogonEntry(backgroundCommand(monitorPath)); }

status removeStartup() { return removeLogonEntry(); }

status startBackgroundMonitor(const std::string& monitorPath) {
  auto supervised = startThroughLogonEntry(backgroundCommand(monitorPath));
  if (!supervised) return fail(supervised.error());
  if (*supervised) return {};
  return startDetached(monitorPath, {"--background"});
}

}  // namespace brackwen
