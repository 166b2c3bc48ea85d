// A stand-in for nvidia-smi, for tests and the demo. What it does is set by
// one environment variable, FAKE_SMI_SCRIPT: lines, each a verb and what it
// takes, run in order (each write flushed at once). A FILE is the rest of its
// line, spaces and all. The run ends with status 0 after the last line, unless
// a line ends it first.
//
//   out TEXT            write TEXT to standard output (err: to standard
//   err TEXT            error); TEXT takes the escapes \n, \r, \t and \\ (a
//                       backslash)
//   sleep MS            wait MS milliseconds
//   hang                never end (until killed)
//   exit N              end with status N
//   flood BYTES         write BYTES bytes of "x" to standard output
//   simulate N          print N simulated GPUs whose values change with the clock
//   replay STATUS FILE  copy FILE, say a capture of a real nvidia-smi, to
//                       standard output byte for byte and end with STATUS; a
//                       FILE that cannot be read ends the run with status 2
//                       and a line on standard error
//   args FILE           append the arguments, one per line, to FILE
//   dump FILE           append every argument and every environment entry,
//                       each followed by a NUL byte, to FILE
//   fds FILE            append one line to FILE: the parent's process id, a
//                       colon, and each open descriptor (" 0 1 2")
//   fds HANDLE FILE     the same on Windows, where the line ends with the path
//                       of the file behind handle HANDLE (decimal), or
//                       " closed" when this process has no such handle
//   fail-after-first FILE  the first run creates FILE and goes on; every run
//                       that finds it writes a GPU-lost line to standard
//                       error and ends with status 9
//   fork-hang FILE      start a child that writes its process id to FILE and
//                       never ends; go on once FILE is there
//   pid FILE            write this process's id to FILE (written, then
//                       renamed into place)
//   chaos SEED [hang-every N] [calm-first N] [slow-every N] [hostile] STATE
//                       a bad day, drawn from SEED and the number of the run
//                       (see chaos() below), which ends the run. Each run
//                       appends "N KIND GPUS START_NS" (START_NS on the
//                       monotonic clock) to the file STATE, whose ".count"
//                       file numbers the runs. hang-every N makes one run in N
//                       hang (half of those leave a child hanging too);
//                       calm-first N makes the first N runs good; slow-every N
//                       makes one run in N answer well after 5.3 to 9.3
//                       seconds, as a GPU that wakes up; hostile adds failure
//                       output with line breaks and terminal escapes.
//
// On Windows the script also knows "console FILE": append "none" or "window"
// and a line end to FILE, telling whether the program was given a console; and
// "startup FILE": append the flags and the show state this program was started
// with (GetStartupInfoW), as "flags=N show=N" in decimal and a line end.
//
// A test that wants a run recorded (args, dump, fds) puts that line first, so
// that it is written before any later line can end the run; an empty or
// missing script prints nothing and ends with status 0.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <process.h>
#include <windows.h>

// <tlhelp32.h> needs <windows.h> first.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

// This run's arguments, for "args" and "dump".
int argCount = 0;
char** argValues = nullptr;

#ifdef _WIN32
void writeAll(int fd, const std::string& text) {
  HANDLE out = ::GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!::WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0) return;
    done += n;
  }
}

bool exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Starts this program again with FAKE_SMI_SCRIPT "pid FILE", then "hang".
void startHangingChild(const std::string& file) {
  ::SetEnvironmentVariableA("FAKE_SMI_SCRIPT", ("pid " + file + "\nhang").c_str());
  char self[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string commandLine = std::string("\"") + self + "\"";
  STARTUPINFOA info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION started{};
  if (::CreateProcessA(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &started)) {
    ::CloseHandle(started.hProcess);
    ::CloseHandle(started.hThread);
  }
}
#else
void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
#endif

// Writes this process's id to file, whole: written, then renamed.
void writePid(const std::string& file) {
#ifdef _WIN32
  long pid = static_cast<long>(::GetCurrentProcessId());
#else
  long pid = static_cast<long>(::getpid());
#endif
  std::ofstream(file + ".part") << pid << '\n';
  std::rename((file + ".part").c_str(), file.c_str());
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

// Copies a file to standard output in pieces, so that a file of megabytes
// costs this program little. False when it cannot be opened.
bool copyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string piece(65536, '\0');
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    writeAll(1, piece.substr(0, static_cast<std::size_t>(in.gcount())));
  }
  return true;
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int runScript(const std::string& script);

std::string simulate(int count) {
  // Values move with the clock so that successive uploads differ.
  long t = static_cast<long>(std::time(nullptr));
  std::string out;
  const char* names[] = {"NVIDIA GeForce RTX 4090", "NVIDIA GeForce RTX 3080"};
  for (int i = 0; i < count; ++i) {
    long phase = (t / 5 + i * 7) % 20;
    char line[256];
    std::snprintf(line, sizeof line, "GPU-%08d-1111-2222-3333-44445555%04d, %s, %d, %ld, %ld, %ld, %ld.%02ld\n", i, i,
                  names[i % 2], i % 2 == 0 ? 24564 : 10240, 1200 + phase * 300, phase * 5, 40 + phase, 120 + phase * 12,
                  phase * 7 % 100);
    out += line;
  }
  return out;
}

// What this process was given to inherit, as "fds" describes; handle is the
// one probed on Windows.
void reportInherited(const std::string& file, [[maybe_unused]] std::uint64_t handle) {
  std::string line;
#ifdef _WIN32
  DWORD parent = 0;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32First(snapshot, &entry); ok; ok = ::Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  line = std::to_string(parent) + ":";
  char path[MAX_PATH * 2];
  DWORD n =
      ::GetFinalPathNameByHandleA(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)), path, sizeof path, 0);
  line += n > 0 && n < sizeof path ? " " + std::string(path, n) : std::string(" closed");
#else
  line = std::to_string(::getppid()) + ":";
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
      line += std::string(" ") + e->d_name;
    }
    ::closedir(dir);
  }
#endif
  std::ofstream(file, std::ios::app | std::ios::binary) << line << '\n';
}

std::uint64_t draw(std::uint64_t seed, std::uint64_t n) {
  std::uint64_t z = seed * 0x9e3779b97f4a7c15ULL + n + 0x632be59bd9b4e019ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// What a "chaos" line sets.
struct chaosDay {
  std::uint64_t Seed = 0;
  std::string State;  // the journal
  long HangEvery = 0, CalmFirst = 0, SlowEvery = 0;
  bool Hostile = false;
};

// The settings of a "chaos" line after its verb; false when it names no STATE.
bool parseChaos(const std::string& arg, chaosDay& day) {
  std::istringstream in(arg);
  if (!(in >> day.Seed)) return false;
  for (std::string word; in >> word;) {
    if (word == "hang-every") {
      in >> day.HangEvery;
    } else if (word == "calm-first") {
      in >> day.CalmFirst;
    } else if (word == "slow-every") {
      in >> day.SlowEvery;
    } else if (word == "hostile") {
      day.Hostile = true;
    } else {
      std::string rest;
      std::getline(in, rest);
      day.State = word + rest;
      return true;
    }
  }
  return false;
}

// One run of a bad day. Weights per thousand runs of the drawn kinds; hangs
// are placed (one run in hang-every), since each costs the reader its whole
// bound.
int chaos(const chaosDay& day) {
  const char* state = day.State.c_str();
  long long n = 0;
  std::string countFile = day.State + ".count";
  std::ifstream(countFile) >> n;
  ++n;
  std::ofstream(countFile, std::ios::trunc) << n << '\n';
  const std::uint64_t seed = day.Seed;
  const long hangEvery = day.HangEvery;
  const bool hostile = day.Hostile;

  struct kind {
    const char* Name;
    unsigned Weight;
  };
  static const kind kinds[] = {{"ok", 700},         {"gone", 40},      {"new", 40},     {"fail", 50},
                               {"fail-silent", 20}, {"garbage", 50},   {"no-rows", 30}, {"empty", 20},
                               {"flood", 20},       {"bad-value", 30}, {"hostile", 30}};
  std::string name = "ok";
  if (n <= day.CalmFirst) {
    name = "ok";
  } else if (const long slowEvery = day.SlowEvery; slowEvery > 0 && n % slowEvery == slowEvery - 1) {
    name = "slow";
  } else if (hangEvery > 0 && n % hangEvery == hangEvery / 2) {
    name = (n / hangEvery) % 2 == 0 ? "hang" : "fork-hang";
  } else {
    unsigned total = 0;
    for (const kind& k : kinds) total += (hostile || std::strcmp(k.Name, "hostile") != 0) ? k.Weight : 0;
    unsigned pick = static_cast<unsigned>(draw(seed, static_cast<std::uint64_t>(n)) % total);
    for (const kind& k : kinds) {
      if (!hostile && std::strcmp(k.Name, "hostile") == 0) continue;
      if (pick < k.Weight) {
        name = k.Name;
        break;
      }
      pick -= k.Weight;
    }
  }
  int gpus = name == "ok" || name == "slow" ? 2 : name == "gone" ? 1 : name == "new" ? 3 : 0;
  {
    auto started = std::chrono::steady_clock::now().time_since_epoch();
    std::ofstream journal(state, std::ios::app);
    journal << n << ' ' << name << ' ' << gpus << ' '
            << std::chrono::duration_cast<std::chrono::nanoseconds>(started).count() << '\n';
  }
  if (name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(5300 + draw(seed, ~n) % 4000));
  if (gpus > 0) {
    writeAll(1, simulate(gpus));
    return 0;
  }
  if (name == "fail") {
    writeAll(2, "Unable to determine the device handle for GPU0000:01:00.0: GPU is lost\n");
    return 9;
  }
  if (name == "fail-silent") return 15;
  if (name == "garbage") {
    std::string junk;
    const char alphabet[] = "abcXYZ019,,,\"\" \t\n-+.N/A";
    for (int i = 0; i < 240; ++i)
      junk += alphabet[draw(seed ^ 0x5a5a, static_cast<std::uint64_t>(n * 1000 + i)) % (sizeof alphabet - 1)];
    writeAll(1, junk);
    return 0;
  }
  if (name == "no-rows") {
    writeAll(1, "No devices were found\n");
    return 0;
  }
  if (name == "empty") return 0;
  if (name == "flood") return runScript("flood " + std::to_string(16 * 1024 * 1024 + 4096));
  if (name == "bad-value") {
    writeAll(1, "GPU-00000000-1111-2222-3333-444455550000, NVIDIA GeForce RTX 4090, 24564, 30000, 150, 50, 200\n");
    return 0;
  }
  if (name == "hostile") {
    writeAll(2, "GPU is lost\n2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\r\x1b[2J\x1b]0;owned\x07\x1b[31mred\n");
    return 1;
  }
  if (name == "fork-hang")
    return runScript("fork-hang " + std::string(state) + ".child." + std::to_string(n) + "\nhang");
  hang();
}

int runScript(const std::string& script) {
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "args") {
      std::ofstream log(arg, std::ios::app | std::ios::binary);
      for (int i = 1; i < argCount; ++i) log << argValues[i] << '\n';
    } else if (verb == "dump") {
      std::ofstream dump(arg, std::ios::app | std::ios::binary);
      for (int i = 0; i < argCount; ++i) dump << argValues[i] << '\0';
      for (char** e = environ; *e != nullptr; ++e) dump << *e << '\0';
    } else if (verb == "fds") {
      std::uint64_t handle = 0;
#ifdef _WIN32
      auto blank = arg.find(' ');
      handle = std::strtoull(arg.substr(0, blank).c_str(), nullptr, 10);
      arg = blank == std::string::npos ? "" : arg.substr(blank + 1);
#endif
      reportInherited(arg, handle);
    } else if (verb == "fail-after-first") {
      if (std::ifstream(arg).good()) {
        writeAll(2, "Unable to determine the device handle for GPU0000:01:00.0: GPU is lost\n");
        return 9;
      }
      std::ofstream(arg) << "ran\n";
    } else if (verb == "chaos") {
      chaosDay day;
      if (!parseChaos(arg, day)) {
        writeAll(2, "fake nvidia-smi: chaos needs SEED and STATE\n");
        return 2;
      }
      return chaos(day);
    } else if (verb == "simulate") {
      writeAll(1, simulate(std::atoi(arg.c_str())));
    } else if (verb == "out") {
      writeAll(1, unescape(arg));
    } else if (verb == "err") {
      writeAll(2, unescape(arg));
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(arg.c_str())));
    } else if (verb == "hang") {
      hang();
    } else if (verb == "exit") {
      return std::atoi(arg.c_str());
    } else if (verb == "fork-hang") {
#ifdef _WIN32
      startHangingChild(arg);
#else
      pid_t child = ::fork();
      if (child == 0) {
        writePid(arg);
        hang();
      }
#endif
      while (!exists(arg)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (verb == "replay") {
      auto blank = arg.find(' ');
      std::string file = blank == std::string::npos ? "" : arg.substr(blank + 1);
      if (!copyFile(file)) {
        writeAll(2, "fake nvidia-smi: cannot read " + file + "\n");
        return 2;
      }
      return std::atoi(arg.substr(0, blank).c_str());
    } else if (verb == "pid") {
      writePid(arg);
#ifdef _WIN32
    } else if (verb == "console") {
      std::ofstream(arg, std::ios::app | std::ios::binary) << (::GetConsoleWindow() != nullptr ? "window\n" : "none\n");
    } else if (verb == "startup") {
      STARTUPINFOW info{};
      info.cb = sizeof info;
      ::GetStartupInfoW(&info);
      std::ofstream(arg, std::ios::app | std::ios::binary)
          << "flags=" << info.dwFlags << " show=" << info.wShowWindow << "\n";
#endif
    } else if (verb == "flood") {
      std::string chunk(65536, 'x');
      for (long left = std::atol(arg.c_str()); left > 0; left -= static_cast<long>(chunk.size())) {
        writeAll(1, left >= static_cast<long>(chunk.size()) ? chunk : chunk.substr(0, static_cast<std::size_t>(left)));
      }
    }
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  argCount = argc;
  argValues = argv;
  const char* script = std::getenv("FAKE_SMI_SCRIPT");
  return runScript(script != nullptr ? script : "");
}
