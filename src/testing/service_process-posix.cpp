/*
 * Runs a test service as a POSIX child whose output goes to a file in a fresh temporary folder.
 * startService spawns it, then polls that file every 10 ms for up to 20 seconds until a complete
 * line starts with the announcement. If the child ends first, it is reaped. On any failure
 * startService stops the child, removes the folder and throws with the output so far. stopService
 * sends SIGTERM, waits for the exit and removes the folder.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "testing/service_process.h"
#include "testing/testing.h"

extern char** environ;

namespace brackwen::testing {

namespace fs = std::filesystem;

namespace {

fs::path freshFolder(const std::string& program) {
  // Two random numbers in the name make a clash with another test's folder unlikely.
  std::random_device rd;
  fs::path folder =
      fs::temp_directory_path() / ("brackwen-" + program + "-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(folder);
  return folder;
}

fs::path outputFile(const fs::path& folder) { return folder / "stdout.txt"; }

// Starts argv[0] with standard input from /dev/null and both output streams
// into output; its process id, or -1.
int spawnWithOutput(std::vector<std::string> argv, const fs::path& output) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Descriptor 2 is duplicated from 1 after 1 is opened, so both streams write into the one file
  // in the order they are written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // args[0] must be a path, because posix_spawn does not search PATH. The child inherits this
  // process's environment.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Whether a whole line of text (one that ends in a line feed) starts with announcement.
bool announced(const std::string& text, std::string_view announcement) {
  // Only complete lines are kept, so an announcement still being written is not matched early.
  // With no line feed, rfind gives npos, npos+1 wraps to 0, and nothing is kept.
  std::string wholeLines = text.substr(0, text.rfind('\n') + 1);
  for (const std::string& line : splitLines(wholeLines)) {
    if (line.starts_with(announcement)) return true;
  }
  return false;
}

bool hasEnded(int pid) {
  int statusCode = 0;
  // WNOHANG returns at once. A return equal to pid means the child has ended and is already
  // reaped.
  return waitpid(pid, &statusCode, WNOHANG) == pid;
}

// Waits for the service to announce itself: empty when it did, else what went
// wrong. A service that ended is reaped and its Pid set to -1.
std::string awaitAnnouncement(startedService& service, const std::string& program, std::string_view announcement) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = serviceOutput(service.Folder);
    if (announced(text, announcement)) return {};
    if (hasEnded(service.Pid)) {
      // Pid -1 keeps stopService from signalling or waiting on a process that was reaped.
      service.Pid = -1;
      return program + " ended at start: " + text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return program + " did not start: " + serviceOutput(service.Folder);
}

}  // namespace

startedService startService(const std::string& program, const std::vector<std::string>& args,
                            std::string_view announcement) {
  startedService service{-1, freshFolder(program)};
  std::vector<std::string> argv{(binDir() / program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  service.Pid = spawnWithOutput(argv, outputFile(service.Folder));
  std::string failure =
      service.Pid < 0 ? "could not start " + program : awaitAnnouncement(service, program, announcement);
  if (failure.empty()) return service;
  stopService(service.Pid, service.Folder);
  throw std::runtime_error(failure);
}

std::string serviceOutput(const fs::path& folder) { return readFile(outputFile(folder)); }

void stopService(int pid, const fs::path& folder) {
  // A Pid of -1, from a failed start or a reaped child, skips kill and waitpid, but the folder is
  // still removed.
  if (pid > 0) {
    kill(pid, SIGTERM);
    int statusCode = 0;
    waitpid(pid, &statusCode, 0);
  }
  std::error_code ec;
  // Errors go into ec, so cleanup never throws.
  fs::remove_all(folder, ec);
}

}  // namespace brackwen::testing
