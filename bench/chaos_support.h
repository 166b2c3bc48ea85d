// What the chaos soak needs around the product: child processes it starts
// (the flaky service, the real monitor), the journals of the two stand-ins,
// the log's layout, and readings of this process's memory, descriptors and
// children. Linux only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace chaos {

// A child process with standard input on a pipe that stays open (the flaky
// service ends when it closes) and standard output and error into a file.
struct child {
  pid_t Pid = -1;
  int Stdin = -1;
  std::filesystem::path Output;

  child() = default;
  child(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::filesystem::path output);
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child();
  bool running();
  void stop();  // SIGKILL, then reaped
};

// brackwen-flaky-service running on a free loopback port.
struct flakyService {
  flakyService(const std::vector<std::string>& args, const std::filesystem::path& folder);
  std::string URL;
  std::filesystem::path Journal;
  child Process;
};

// One line of a stand-in's journal, split at blanks.
using journalLine = std::vector<std::string>;

// Reads the lines appended to a file since offset and moves offset past them
// (a last line without its line feed is left for the next call).
std::vector<std::string> newLines(const std::filesystem::path& path, std::uintmax_t& offset);
journalLine fields(const std::string& line);

// The three lines that a cycle of the loop writes.
enum class lineKind { uploaded, uploadFailed, unavailable, other };
// Checks the layout "YYYY/MM/DD hh:mm:ss MESSAGE" (a real date and time) and
// tells which loop line it is; gpus is set for "uploaded telemetry".
lineKind classify(const std::string& line, int* gpus = nullptr);
bool hasLogLayout(const std::string& line);

struct processFigures {
  long RSSKiB = 0;
  long HeapKiB = 0;     // allocated and not yet freed (malloc's own count), mapped blocks included
  int Descriptors = 0;  // open descriptors, sockets included
  int Sockets = 0;
  int Children = 0;  // processes whose parent is this one, zombies included, less `except`
  int Zombies = 0;
};
processFigures measure(pid_t except);

// Processes still running the program at exe (a stand-in left behind), less
// those whose parent is exceptParent.
int processesOf(const std::filesystem::path& exe, pid_t exceptParent = -1);

// Mounts a tmpfs of the given size on folder in a mount namespace of this
// process's own, so that nothing outside sees it. Call before any thread is
// started. Returns the reason when that is impossible.
std::optional<std::string> mountSmallDisk(const std::filesystem::path& folder, std::size_t bytes);

// Fills the file system that holds folder with a file named filler, to the
// last byte it takes.
std::uintmax_t fillDisk(const std::filesystem::path& folder);

std::string fileBytes(const std::filesystem::path& path);

}  // namespace chaos
