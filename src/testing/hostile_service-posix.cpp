#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "testing/hostile_service.h"
#include "testing/testing.h"

extern char** environ;

namespace brackwen::testing {

namespace fs = std::filesystem;

hostileService::hostileService() {
  std::random_device rd;
  fs::path folder = fs::temp_directory_path() / ("brackwen-hostile-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(folder);
  Folder = folder.string();
  fs::path out = folder / "stdout.txt";
  std::string program = (binDir() / "hostile-service").string();
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + program);
  Pid = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (parseHostileOrigins(readFile(out), *this)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("hostile-service did not start: " + readFile(out));
}

hostileService::~hostileService() {
  if (Pid > 0) {
    kill(Pid, SIGTERM);
    int statusCode = 0;
    waitpid(Pid, &statusCode, 0);
  }
  std::error_code ec;
  fs::remove_all(Folder, ec);
}

}  // namespace brackwen::testing
