// Test helpers that are the same on every platform.
#include <fstream>
#include <sstream>

#include "testing/testing.h"

namespace brackwen::testing {

namespace fs = std::filesystem;

fs::path fakeSMIDir() { return binDir() / "fake-smi"; }

std::string fakeSMIScript(const std::vector<std::string>& lines) {
  std::string entry = "FAKE_SMI_SCRIPT=";
  // Lines are joined by line feeds: {"args FILE", "simulate 2"} gives "FAKE_SMI_SCRIPT=args FILE",
  // a line feed, "simulate 2"; no lines give just the prefix.
  for (std::size_t i = 0; i < lines.size(); ++i) entry += (i > 0 ? "\n" : "") + lines[i];
  return entry;
}

fs::path testDataDir() { return binDir() / "testdata"; }

std::string monitorExe() { return (binDir() / programName("BrackwenMonitor")).string(); }

runResult runMonitor(std::vector<std::string> args, std::vector<std::string> env) {
  // The monitor's path becomes argv[0], which runProgram starts.
  args.insert(args.begin(), monitorExe());
  runOptions options;
  options.Env = std::move(env);
  options.Timeout = std::chrono::seconds(30);
  return runProgram(args, options);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Binary mode keeps bytes as stored; a file that did not open streams nothing, leaving the
  // result empty.
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops each line feed but keeps a carriage return; text ending in a line feed yields no
  // empty last line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace brackwen::testing
