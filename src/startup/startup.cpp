#include "startup/startup.h"

#include <filesystem>

#include "platform/autostart.h"
#include "platform/executable.h"

namespace brackwen {

std::string monitorPathBeside(const result<std::string>& executable) {
  if (!executable) return std::string(monitorFileName);
  std::filesystem::path folder = std::filesystem::path(*executable).parent_path();
  return (folder / monitorFileName).lexically_normal().string();
}

std::string monitorPath() { return monitorPathBeside(executablePath()); }

std::string startupCommand(std::string_view monitorPath) {
  std::string command = "\"";
  command += monitorPath;
  command += "\" --background";
  return command;
}

status installStartup(const std::string& monitorPath) {
  return installLogonEntry(logonCommand{monitorPath, {"--background"}, startupCommand(monitorPath)});
}

status removeStartup() { return removeLogonEntry(); }

}  // namespace brackwen
