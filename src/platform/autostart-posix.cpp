// The logon entry is a systemd user unit, enabled the way
// "systemctl --user enable" does it: a link in default.target.wants/ that
// points at the unit. No program is called.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/text.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix.h"

namespace brackwen {

namespace {

constexpr std::string_view unitName = "BrackwenMonitor.service";

result<std::string> unitFolder() {
  auto config = xdgFolder("XDG_CONFIG_HOME", ".config");
  if (!config) return fail(config.error());
  return *config + "/systemd/user";
}

std::string wantsFolder(const std::string& units) { return units + "/default.target.wants"; }

// One word of a unit file's command line: in double quotes, with C escapes for
// quotes, backslashes and control bytes, and "%" doubled so that no specifier
// is expanded. In arguments "$" is doubled too; the program path is never
// expanded, so there it stays as it is.
std::string unitWord(std::string_view word, bool isArgument) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '%': out += "%%"; break;
      case '$': out += isArgument ? "$$" : "$"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// systemd refuses a program path with quotes, backslashes or control bytes,
// however it is escaped.
bool isSafeProgramPath(std::string_view path) {
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

// The ExecStart= value. A program path that systemd would refuse is handed to
// /bin/sh as $0, which runs it as data, never as script text.
std::string execStart(const logonCommand& command) {
  std::string line = isSafeProgramPath(command.Program)
                         ? unitWord(command.Program, false)
                         : "/bin/sh -c " + unitWord("exec \"$0\" \"$@\"", true) + " " + unitWord(command.Program, true);
  for (const auto& argument : command.Arguments) line += " " + unitWord(argument, true);
  return line;
}

std::string unitText(const logonCommand& command) {
  return "[Unit]\n"
         "Description=Brackwen Monitor\n"
         "\n"
         "[Service]\n"
         "ExecStart=" +
         execStart(command) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=60\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

// Puts a symbolic link to target at path, replacing what is there.
status replaceLink(const std::string& folder, const std::string& target, const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    std::string temporary = folder + "/.link-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
      if (errno == EEXIST && attempt < 10) continue;
      return fail(lastOSError("symlink " + temporary));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      auto err = lastOSError("rename " + path);
      ::unlink(temporary.c_str());
      return fail(err);
    }
    return {};
  }
}

status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return fail(lastOSError("remove " + path));
  return {};
}

}  // namespace

status installLogonEntry(const logonCommand& command) {
  // systemd ignores a unit file that is not UTF-8 ("String is not UTF-8
  // clean"): such a path would give an entry that never starts.
  if (!isValidUTF8(command.Program)) {
    return fail(wrapError("could not configure Windows startup",
                          makeError("the monitor's path " + quote(command.Program) +
                                    " is not valid UTF-8, which a systemd unit cannot hold")));
  }
  auto units = unitFolder();
  if (!units) return fail(wrapError("could not configure Windows startup", units.error()));
  std::string wants = wantsFolder(*units);
  if (auto made = makeDirectories(wants); !made) {
    return fail(wrapError("could not configure Windows startup", made.error()));
  }
  std::string unitPath = *units + "/" + std::string(unitName);
  if (auto written = replaceFile(unitPath, unitText(command)); !written) return written;
  return replaceLink(wants, unitPath, wants + "/" + std::string(unitName));
}

status removeLogonEntry() {
  auto units = unitFolder();
  if (!units) return fail(units.error());
  if (auto removed = removeFile(wantsFolder(*units) + "/" + std::string(unitName)); !removed) return removed;
  return removeFile(*units + "/" + std::string(unitName));
}

}  // namespace brackwen
