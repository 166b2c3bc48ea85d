#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/test_server.h"
#include "testing/testing.h"

extern char** environ;

namespace brackwen::testing {

namespace fs = std::filesystem;

namespace {

// The lines of text that start with prefix, without it.
std::vector<std::string> linesAfter(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

httplib::Client clientFor(const std::string& origin) {
  httplib::Client cli(origin);
  if (origin.starts_with("https:")) cli.set_ca_cert_path(testCerts().CAFile.string().c_str());
  cli.set_connection_timeout(10);
  cli.set_read_timeout(10);
  return cli;
}

}  // namespace

devServerProcess::devServerProcess(std::vector<std::string> extraArgs) {
  std::random_device rd;
  Folder = fs::temp_directory_path() / ("brackwen-devserver-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(Folder);
  fs::path out = Folder / "stdout.txt";

  std::vector<std::string> args{(binDir() / "brackwen-devserver").string(), "--listen", "127.0.0.1", "--port", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start brackwen-devserver");
  Pid = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = output();
    std::vector<std::string> urls = linesAfter(text, "listening on ");
    if (!urls.empty()) {
      URL = urls.front();
      Origin = URL.substr(0, URL.find('/', URL.find("//") + 2));
      PairingCodes = linesAfter(text, "pairing code: ");
      return;
    }
    int statusCode = 0;
    if (waitpid(Pid, &statusCode, WNOHANG) == Pid) {
      Pid = -1;
      throw std::runtime_error("brackwen-devserver ended at start: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("brackwen-devserver did not start: " + output());
}

devServerProcess::~devServerProcess() {
  if (Pid > 0) {
    kill(Pid, SIGTERM);
    int statusCode = 0;
    waitpid(Pid, &statusCode, 0);
  }
  std::error_code ec;
  fs::remove_all(Folder, ec);
}

std::string devServerProcess::output() const { return readFile(Folder / "stdout.txt"); }

std::string devServerProcess::newCode() const {
  httplib::Client cli = clientFor(Origin);
  auto res = cli.Post("/codes");
  if (!res || res->status != 200) throw std::runtime_error("POST /codes failed");
  // The reply is {"code":"..."}.
  const std::string& body = res->body;
  auto start = body.find(":\"");
  auto end = body.rfind('"');
  if (start == std::string::npos || end <= start + 2) throw std::runtime_error("bad /codes reply: " + body);
  return body.substr(start + 2, end - start - 2);
}

std::string devServerProcess::state() const {
  httplib::Client cli = clientFor(Origin);
  auto res = cli.Get("/api/state");
  if (!res || res->status != 200) throw std::runtime_error("GET /api/state failed");
  return res->body;
}

}  // namespace brackwen::testing
