// The startup entry is a systemd user unit, enabled the way
// "systemctl --user enable" does it: a link in default.target.wants/ that
// points at the unit. Installing it calls no program. Where the user's
// systemd manager answers and holds that very unit, the monitor is started
// and stopped through it ("systemctl --user", no shell, each call bounded), so
// that "systemctl --user status" tells the truth and a failed start is tried
// again a minute later.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "base/text.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix.h"
#include "platform/process.h"
#include "platform/startup_entry.h"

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
std::string execStart(const startupEntry& entry) {
  std::string line = isSafeProgramPath(entry.Program)
                         ? unitWord(entry.Program, false)
                         : "/bin/sh -c " + unitWord("exec \"$0\" \"$@\"", true) + " " + unitWord(entry.Program, true);
  for (const auto& argument : entry.Arguments) line += " " + unitWord(argument, true);
  return line;
}

std::string unitText(const startupEntry& entry) {
  return "[Unit]\n"
         "Description=Brackwen Monitor\n"
         "\n"
         "[Service]\n"
         "ExecStart=" +
         execStart(entry) +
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

// No call of systemctl may hold setup up for long: a manager that does not
// answer within this is treated as one that is not there.
constexpr std::chrono::seconds systemctlBound{20};
// systemctl's answers are short; more is not read.
constexpr std::size_t systemctlOutputCap = 64 * 1024;

result<processRun> systemctl(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), "--user");
  return runAndCollect(program, args, systemctlBound, systemctlOutputCap);
}

// Why a call that the manager answered did not succeed, for an error message.
std::string systemctlFailure(std::string_view verb, const result<processRun>& run) {
  std::string what = "systemctl --user " + std::string(verb) + " " + std::string(unitName);
  if (!run) return what + ": " + errorText(run.error());
  if (run->TimedOut) return what + " did not finish within " + std::to_string(systemctlBound.count()) + " seconds";
  std::string said(trimSpace(run->Output));
  if (said.empty()) {
    said = run->ExitStatus ? "exit status " + std::to_string(*run->ExitStatus)
                           : "ended by signal " + std::to_string(run->Signal.value_or(0));
  }
  return what + " failed: " + outsideText(said);
}

// True when both paths name one file; a path that no longer exists is
// compared as text.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa = {};
  struct stat sb = {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return a == b;
}

// The user's manager, when systemctl is on PATH, the manager answers and the
// unit it has under our name is loaded from unitPath (not one of the same
// name elsewhere, nor one of another profile's folders that this process
// was pointed at).
struct userManager {
  std::string Systemctl;
  bool NeedsReload = false;  // the unit file changed since the manager read it
};

std::optional<userManager> managerHolding(const std::string& unitPath) {
  userManager manager{findProgram("systemctl")};
  if (manager.Systemctl.empty()) return std::nullopt;
  auto run = systemctl(manager.Systemctl,
                       {"show", "--property=FragmentPath", "--property=NeedDaemonReload", std::string(unitName)});
  if (!run || !exitedCleanly(*run)) return std::nullopt;
  std::string fragment;
  for (std::string_view rest = run->Output; !rest.empty();) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("FragmentPath=")) fragment = line.substr(13);
    if (line == "NeedDaemonReload=yes") manager.NeedsReload = true;
  }
  if (fragment.empty() || !sameFile(fragment, unitPath)) return std::nullopt;
  return manager;
}

}  // namespace

status installStartupEntry(const startupEntry& entry) {
  // systemd ignores a unit file that is not UTF-8 ("String is not UTF-8
  // clean"): such a path would give an entry that never starts.
  if (!isValidUTF8(entry.Program)) {
    return fail(wrapError("could not configure Windows startup",
                          makeError("the monitor's path " + quote(entry.Program) +
                                    " is not valid UTF-8, which a systemd unit cannot hold")));
  }
  auto units = unitFolder();
  if (!units) return fail(wrapError("could not configure Windows startup", units.error()));
  std::string wants = wantsFolder(*units);
  if (auto made = makeDirectories(wants); !made) {
    return fail(wrapError("could not configure Windows startup", made.error()));
  }
  std::string unitPath = *units + "/" + std::string(unitName);
  if (auto written = replaceFile(unitPath, unitText(entry)); !written) return written;
  return replaceLink(wants, unitPath, wants + "/" + std::string(unitName));
}

status removeStartupEntry() {
  auto units = unitFolder();
  if (!units) return fail(units.error());
  const std::string unitPath = *units + "/" + std::string(unitName);
  // Asked before the files go: the manager then still names the unit file.
  std::optional<userManager> manager = managerHolding(unitPath);
  if (auto removed = removeFile(wantsFolder(*units) + "/" + std::string(unitName)); !removed) return removed;
  if (auto removed = removeFile(unitPath); !removed) return removed;
  if (!manager) return {};
  auto stopped = systemctl(manager->Systemctl, {"stop", std::string(unitName)});
  if (!stopped || !exitedCleanly(*stopped)) return fail(systemctlFailure("stop", stopped));
  // The manager forgets the unit, as "systemctl --user disable" makes it do.
  (void)systemctl(manager->Systemctl, {"daemon-reload"});
  return {};
}

result<bool> startThroughStartupEntry(const startupEntry& entry) {
  auto units = unitFolder();
  if (!units) return false;
  const std::string unitPath = *units + "/" + std::string(unitName);
  // Only a unit that starts this very monitor: one left by another copy of
  // the program would start that copy instead.
  auto text = readWholeFile(unitPath);
  if (!text || *text != unitText(entry)) return false;
  std::optional<userManager> manager = managerHolding(unitPath);
  if (!manager) return false;
  if (manager->NeedsReload) {
    auto reloaded = systemctl(manager->Systemctl, {"daemon-reload"});
    if (!reloaded || !exitedCleanly(*reloaded)) return false;
  }
  auto restarted = systemctl(manager->Systemctl, {"restart", std::string(unitName)});
  if (!restarted || !exitedCleanly(*restarted)) return fail(systemctlFailure("restart", restarted));
  return true;
}

}  // namespace brackwen
