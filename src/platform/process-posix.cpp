#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/deadline.h"
#include "platform/env.h"
#include "platform/os_error.h"
#include "platform/posix.h"
#include "platform/process.h"

extern char** environ;

namespace brackwen {

namespace {

using steadyClock = std::chrono::steady_clock;

// How long a killed program may take to be gone before it is left to be
// reaped later (a process stuck in the kernel does not die at once).
constexpr std::chrono::milliseconds killGrace{2000};

// Moves fd above the standard descriptors, so that the child's dup2 onto
// 0, 1 and 2 cannot overwrite one source with another.
status keepAboveStdio(ownedFd& fd) {
  if (fd.get() > 2) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(lastOSError("fcntl"));
  fd.reset(moved);
  return {};
}

// argv for posix_spawn: path, then args, then a null pointer.
std::vector<char*> argvOf(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawn settings, released on every way out.
struct spawnSettings {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  spawnSettings() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
  }
  ~spawnSettings() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  spawnSettings(const spawnSettings&) = delete;
  spawnSettings& operator=(const spawnSettings&) = delete;

  // The child keeps descriptors 0 to 2 and nothing else, whatever this
  // process holds without close-on-exec (a library's descriptors included).
  void closeAboveStdio() { posix_spawn_file_actions_addclosefrom_np(&Actions, 3); }

  // Child starts with no blocked signals and every signal at its default, so
  // that a parent that ignores SIGPIPE or blocks signals passes nothing on.
  void resetSignals(short extraFlags) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&Attributes, &none);
    posix_spawnattr_setsigdefault(&Attributes, &all);
    posix_spawnattr_setflags(&Attributes,
                             static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
  }

  // Starts path with args and these settings; the child's id.
  result<pid_t> start(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv = argvOf(path, args);
    pid_t pid;
    int rc = ::posix_spawn(&pid, path.c_str(), &Actions, &Attributes, argv.data(), environ);
    if (rc != 0) return fail(osError(rc, "start " + path));
    return pid;
  }
};

// Children that were killed or detached and had not ended when last looked
// at. Each later call reaps those that have ended, so that a long-running
// caller collects no zombies. The program runs on one thread.
std::vector<pid_t>& unreaped() {
  static std::vector<pid_t> pids;
  return pids;
}

void reapEnded() {
  std::erase_if(unreaped(), [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Waits for pid until the deadline. True when it was reaped (status set), or
// when it can no longer be waited for (status left at 0 then, see ECHILD).
bool waitUntil(pid_t pid, steadyClock::time_point deadline, int& wstatus, bool& known) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
    if (got == pid) {
      known = true;
      return true;
    }
    if (got < 0 && errno != EINTR) return true;  // ECHILD: SIGCHLD ignored, the status is lost
    auto now = steadyClock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<steadyClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// At most a minute a poll.
int pollTimeout(steadyClock::time_point deadline) { return static_cast<int>(waitMilliseconds(deadline, 60'000)); }

// The program's streams: a pipe for its output, /dev/null for its input.
// The child's ends are kept above the standard descriptors.
struct childStreams {
  ownedFd Output;      // our end of the pipe
  ownedFd ChildEnd;    // its standard output and error
  ownedFd ChildInput;  // its standard input
};

result<childStreams> openChildStreams() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(lastOSError("pipe"));
  childStreams streams{ownedFd(ends[0]), ownedFd(ends[1]), ownedFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))};
  if (!streams.ChildInput.valid()) return fail(lastOSError("open /dev/null"));
  if (auto moved = keepAboveStdio(streams.ChildEnd); !moved) return fail(moved.error());
  if (auto moved = keepAboveStdio(streams.ChildInput); !moved) return fail(moved.error());
  return streams;
}

// Starts the program on the streams, in a process group of its own so that a
// kill reaches whatever it started. The child's ends are closed here.
result<pid_t> startCollected(const std::string& path, const std::vector<std::string>& args, childStreams& streams) {
  spawnSettings spawn;
  posix_spawn_file_actions_adddup2(&spawn.Actions, streams.ChildInput.get(), 0);
  posix_spawn_file_actions_adddup2(&spawn.Actions, streams.ChildEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.Actions, streams.ChildEnd.get(), 2);
  spawn.closeAboveStdio();
  spawn.resetSignals(POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&spawn.Attributes, 0);
  auto pid = spawn.start(path, args);
  streams.ChildEnd.reset();
  streams.ChildInput.reset();
  return pid;
}

// Reads the program's output into run until the program closes it, the cap
// is passed or the deadline comes.
void collectOutput(const ownedFd& output, steadyClock::time_point deadline, std::size_t outputCap, processRun& run) {
  char buffer[65536];
  for (;;) {
    if (steadyClock::now() >= deadline) {
      run.TimedOut = true;
      return;
    }
    pollfd watch{output.get(), POLLIN, 0};
    int ready = ::poll(&watch, 1, pollTimeout(deadline));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    // Read one byte past the cap at most, to see that the cap was passed.
    std::size_t room = outputCap - run.Output.size();
    ssize_t got = ready < 0 ? -1 : ::read(output.get(), buffer, std::min(sizeof buffer, room + 1));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    run.Output.append(buffer, std::min(static_cast<std::size_t>(got), room));
    if (static_cast<std::size_t>(got) > room) {
      run.OutputCapped = true;
      return;
    }
  }
}

// Waits for the program until the deadline and notes how it ended. One that
// timed out, passed the output cap or is still running then is killed with
// its group; one that takes too long to die is left to be reaped later.
void awaitExit(pid_t pid, steadyClock::time_point deadline, processRun& run) {
  int wstatus = 0;
  bool known = false;
  bool ended = !run.TimedOut && !run.OutputCapped && waitUntil(pid, deadline, wstatus, known);
  if (!ended) {
    // The program is not reaped yet, so its group cannot have been reused.
    if (!run.OutputCapped) run.TimedOut = true;
    ::kill(-pid, SIGKILL);
    if (!waitUntil(pid, steadyClock::now() + killGrace, wstatus, known)) unreaped().push_back(pid);
  }
  if (known && WIFEXITED(wstatus)) run.ExitStatus = WEXITSTATUS(wstatus);
  if (known && WIFSIGNALED(wstatus)) run.Signal = WTERMSIG(wstatus);
}

}  // namespace

std::string findProgram(std::string_view name) {
  auto runnable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return name.front() == '/' && runnable(path) ? path : std::string();
  }
  std::optional<std::string> searchPath = getEnv("PATH");
  if (!searchPath) return {};
  std::string_view rest = *searchPath;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name);
    if (runnable(candidate)) {
      // An empty, "." or relative entry names the working directory or a
      // place below it: where the search would take the program from there,
      // nothing is found.
      return !dir.empty() && dir.front() == '/' ? candidate : std::string();
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

bool exitedCleanly(const processRun& run) { return !run.TimedOut && !run.OutputCapped && run.ExitStatus == 0; }

result<processRun> runAndCollect(const std::string& path, const std::vector<std::string>& args,
                                 std::chrono::milliseconds bound, std::size_t outputCap) {
  reapEnded();
  auto deadline = steadyClock::now() + bound;
  auto streams = openChildStreams();
  if (!streams) return fail(streams.error());
  auto pid = startCollected(path, args, *streams);
  if (!pid) return fail(pid.error());
  processRun run;
  collectOutput(streams->Output, deadline, outputCap, run);
  streams->Output.reset();
  awaitExit(*pid, deadline, run);
  return run;
}

status startDetached(const std::string& path, const std::vector<std::string>& args) {
  reapEnded();
  spawnSettings spawn;
  posix_spawn_file_actions_addopen(&spawn.Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.Actions, 2, "/dev/null", O_WRONLY, 0);
  spawn.closeAboveStdio();
  // A session of its own: no controlling terminal, so closing the caller's
  // terminal does not end it.
  spawn.resetSignals(POSIX_SPAWN_SETSID);
  auto pid = spawn.start(path, args);
  if (!pid) return fail(pid.error());
  unreaped().push_back(*pid);
  return {};
}

}  // namespace brackwen
