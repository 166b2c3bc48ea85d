// Helpers shared by the test suites: a temporary per-user home, running a
// program with captured output, and the paths of the built executables.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brackwen::testing {

// A fresh folder that stands in for the user's profile. Sets HOME,
// XDG_CONFIG_HOME (<root>/config) and XDG_DATA_HOME (<root>/data) for the test
// process and its children; restores them and removes the folder on destruction.
struct tempHome {
  tempHome();
  ~tempHome();
  tempHome(const tempHome&) = delete;
  tempHome& operator=(const tempHome&) = delete;

  std::filesystem::path Root;
  std::filesystem::path ConfigHome;  // the roaming folder
  std::filesystem::path DataHome;
  std::filesystem::path dataFolder() const { return ConfigHome / "BrackwenMonitor"; }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

struct runResult {
  int ExitCode = -1;  // -1 when killed by a signal or timed out
  std::string Stdout;
  std::string Stderr;
  bool TimedOut = false;
};

struct runOptions {
  std::vector<std::string> Env;  // "NAME=value" entries added to (or replacing in) the environment
  std::string Stdin;             // written to the child's standard input, which is then closed
  std::chrono::milliseconds Timeout{60000};
  std::filesystem::path WorkDir;  // empty: inherit
};

// Runs argv[0] (a path) with argv, no shell, and collects both streams.
runResult runProgram(const std::vector<std::string>& argv, const runOptions& options = {});

// Folder of the built executables (BrackwenMonitor, BrackwenMonitorSetup, tools).
std::filesystem::path binDir();
// The built monitor executable, and a run of it with args (its path goes
// first), "NAME=value" environment overrides and a bound of 30 seconds.
std::string monitorExe();
runResult runMonitor(std::vector<std::string> args, std::vector<std::string> env = {});
// Folder that holds the stand-in "nvidia-smi", for PATH.
std::filesystem::path fakeSMIDir();
// The environment entry "FAKE_SMI_SCRIPT=..." that gives the stand-in its
// script, one line per verb ({"args FILE", "simulate 2"}); the language is
// described at the top of tools/fake-nvidia-smi/fake_nvidia_smi.cpp.
std::string fakeSMIScript(const std::vector<std::string>& lines);
// Folder of the tests' data files: bin/testdata/ beside the test program,
// where the build copies src/*/testdata/.
std::filesystem::path testDataDir();
// The file name of a program on this platform: base, with ".exe" on Windows.
std::string programName(const std::string& base);
// The path that UTF-8 text names, such as a path passed in the environment
// (getEnv gives UTF-8 on both platforms).
std::filesystem::path pathFromUTF8(const std::string& text);
// The separator of PATH entries: ":" on Linux, ";" on Windows.
extern const char pathListSeparator;
// True when the Windows tests run under Wine rather than Windows.
bool underWine();

// Reads a whole file; empty when missing.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// The lines of text, without their line feeds.
std::vector<std::string> splitLines(const std::string& text);

// Sets or unsets an environment variable for the rest of the test.
void setEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace brackwen::testing
