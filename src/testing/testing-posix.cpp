#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/posix.h"
#include "testing/testing.h"

extern char** environ;

namespace brackwen::testing {

namespace fs = std::filesystem;

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

static std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

tempHome::tempHome() {
  std::string pattern = (fs::temp_directory_path() / "brackwen-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  Root = pattern;
  ConfigHome = Root / "config";
  DataHome = Root / "data";
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) Saved.emplace_back(name, getEnv(name));
  setEnv("HOME", Root.string());
  setEnv("XDG_CONFIG_HOME", ConfigHome.string());
  setEnv("XDG_DATA_HOME", DataHome.string());
}

tempHome::~tempHome() {
  for (const auto& [name, value] : Saved) setEnv(name, value);
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable to remove them.
  for (auto it = fs::recursive_directory_iterator(Root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(Root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(Root, ec);
}

fs::path binDir() {
  if (auto dir = getEnv("BRACKWEN_BIN_DIR")) return *dir;
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string programName(const std::string& base) { return base; }
fs::path pathFromUTF8(const std::string& text) { return fs::path(text); }
const char pathListSeparator = ':';
bool underWine() { return false; }

namespace {

// "NAME=value" entries: this process's environment with the overrides, sorted by name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> env;
  auto set = [&env](const std::string& entry) {
    auto eq = entry.find('=');
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  };
  for (char** e = environ; *e != nullptr; ++e) set(*e);
  for (const auto& entry : overrides) set(entry);
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// The null-terminated array of pointers that posix_spawn takes.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct pipeEnds {
  ownedFd Read, Write;
};

pipeEnds makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {ownedFd(ends[0]), ownedFd(ends[1])};
}

// The child's standard input, output and error.
struct childPipes {
  pipeEnds In = makePipe(), Out = makePipe(), Err = makePipe();
};

// Starts argv[0] on the pipes, in a process group of its own; posix_spawn's
// error code, 0 when it started.
int startChild(std::vector<std::string> argv, std::vector<std::string> env, const childPipes& pipes,
               const fs::path& workDir, pid_t& pid) {
  std::vector<char*> args = pointersTo(argv), envp = pointersTo(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.In.Read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.Out.Write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.Err.Write.get(), 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Our ends of a running child's pipes, and the input not written yet.
struct childTalk {
  ownedFd In, Out, Err;
  std::string_view Pending;
};

// Writes what the child takes now; its input is closed once all of it is
// written or the child refuses more.
void feedInput(childTalk& talk) {
  ssize_t w = ::write(talk.In.get(), talk.Pending.data(), talk.Pending.size());
  if (w > 0) talk.Pending.remove_prefix(static_cast<std::size_t>(w));
  if (w < 0 || talk.Pending.empty()) talk.In.reset();
}

// Reads what has come into out; the stream is closed at its end.
void drainOutput(ownedFd& stream, std::string& out) {
  char buf[65536];
  ssize_t r = ::read(stream.get(), buf, sizeof buf);
  if (r > 0) {
    out.append(buf, static_cast<std::size_t>(r));
  } else if (r == 0 || errno != EINTR) {
    stream.reset();
  }
}

// The streams still open, as poll watches them.
struct watchList {
  pollfd Fds[3];
  ownedFd* Streams[3];
  int Count = 0;
};

watchList openStreams(childTalk& talk) {
  watchList watch;
  const std::pair<ownedFd*, short> all[] = {{&talk.Out, POLLIN}, {&talk.Err, POLLIN}, {&talk.In, POLLOUT}};
  for (auto [stream, events] : all) {
    if (!stream->valid()) continue;
    watch.Fds[watch.Count] = {stream->get(), events, 0};
    watch.Streams[watch.Count++] = stream;
  }
  return watch;
}

// Feeds the input and collects both outputs until the child closes them or
// the time is up; then the child's process group is killed.
void talkUntilDone(childTalk& talk, pid_t pid, std::chrono::milliseconds timeout, runResult& res) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (talk.Out.valid() || talk.Err.valid()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      res.TimedOut = true;
      ::kill(-pid, SIGKILL);
      return;
    }
    watchList watch = openStreams(talk);
    int pr = ::poll(watch.Fds, watch.Count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (pr < 0 && errno != EINTR) return;
    for (int i = 0; i < watch.Count; ++i) {
      if (watch.Fds[i].revents == 0) continue;
      ownedFd* stream = watch.Streams[i];
      if (stream == &talk.In) {
        feedInput(talk);
      } else {
        drainOutput(*stream, stream == &talk.Out ? res.Stdout : res.Stderr);
      }
    }
  }
}

// Talks with the started child; every pipe is closed when this returns.
void talkWith(childPipes pipes, pid_t pid, const runOptions& options, runResult& res) {
  ::signal(SIGPIPE, SIG_IGN);
  childTalk talk{std::move(pipes.In.Write), std::move(pipes.Out.Read), std::move(pipes.Err.Read), options.Stdin};
  if (talk.Pending.empty()) {
    talk.In.reset();
  } else {
    ::fcntl(talk.In.get(), F_SETFL, O_NONBLOCK);
  }
  talkUntilDone(talk, pid, options.Timeout, res);
}

}  // namespace

runResult runProgram(const std::vector<std::string>& argv, const runOptions& options) {
  childPipes pipes;
  pid_t pid;
  int rc = startChild(argv, childEnvironment(options.Env), pipes, options.WorkDir, pid);
  // The child's ends are its own now.
  pipes.In.Read.reset();
  pipes.Out.Write.reset();
  pipes.Err.Write.reset();
  runResult res;
  if (rc != 0) {
    res.Stderr = std::string("spawn failed: ") + std::strerror(rc);
    return res;
  }
  talkWith(std::move(pipes), pid, options, res);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (!res.TimedOut && WIFEXITED(wstatus)) res.ExitCode = WEXITSTATUS(wstatus);
  return res;
}

}  // namespace brackwen::testing
