// Runs a command and tells what it cost: its own CPU time (children apart,
// read from /proc/PID/schedstat while it is a zombie, before it is reaped),
// the CPU time of it and its children together, its peak resident memory and
// the wall time. Prints "own_ms total_ms peak_rss_kib wall_ms" on standard
// error, or to the file named by --out; the command's output is its own.
// Usage: brackwen_runstat [--out FILE] COMMAND [ARG...]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  int first = 1;
  const char* out = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--out") == 0) out = argv[2], first = 3;
  if (first >= argc) {
    std::fprintf(stderr, "usage: brackwen_runstat [--out FILE] COMMAND [ARG...]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (int e = posix_spawnp(&pid, argv[first], nullptr, nullptr, argv + first, environ); e != 0) {
    std::fprintf(stderr, "brackwen_runstat: %s: %s\n", argv[first], std::strerror(e));
    return 127;
  }
  // Wait for the end but leave the process a zombie, so that its own
  // scheduler figures can still be read.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return 127;
  auto wall = std::chrono::steady_clock::now() - start;
  unsigned long long ownNs = 0;
  std::ifstream(("/proc/" + std::to_string(pid) + "/schedstat").c_str()) >> ownNs;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  std::FILE* f = out != nullptr ? std::fopen(out, "a") : stderr;
  if (f == nullptr) return 127;
  std::fprintf(f, "%.3f %.3f %ld %.3f\n", ownNs / 1e6, ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss,
               std::chrono::duration<double, std::milli>(wall).count());
  if (f != stderr) std::fclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
