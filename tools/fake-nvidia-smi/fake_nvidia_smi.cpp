// A stand-in for nvidia-smi, for tests and the demo. What it does is set by
// environment variables, read in this order:
//
//   FAKE_SMI_ARGS_FILE  append the arguments, one per line, to this file
//   FAKE_SMI_DUMP_FILE  append every argument and every environment entry,
//                       each followed by a NUL byte, to this file
//   FAKE_SMI_SCRIPT     lines of "out TEXT", "err TEXT" (TEXT with \n, \r, \t,
//                       \\ escapes), "sleep MS", "hang", "exit N", "flood BYTES",
//                       "fork-hang FILE" (start a child that writes its process
//                       id to FILE and never ends; go on once FILE is there),
//                       "replay STATUS FILE" (copy FILE, say a capture of a
//                       real nvidia-smi, to standard output byte for byte and
//                       end with STATUS; a FILE that cannot be read ends the
//                       run with status 2 and a line on standard error);
//                       run in order, each write flushed at once
//   FAKE_SMI_FIXTURE    a file copied to standard output
//   FAKE_SMI_SIMULATE   N: print N simulated GPUs with values that change
//   FAKE_SMI_STDERR     text written to standard error
//   FAKE_SMI_EXIT       the exit status (default 0)
//   FAKE_SMI_HANG       "1": never end (until killed)
//   FAKE_SMI_FAIL_AFTER_FIRST  a file: the first run creates it and goes on;
//                       every run that finds it fails with status 9
//   FAKE_SMI_CHAOS      SEED: a bad day, drawn from the seed and the number of
//                       the run (see chaos() below); needs FAKE_SMI_CHAOS_STATE,
//                       a file to which each run appends "N KIND GPUS START_NS"
//                       (START_NS on the monotonic clock) and whose ".count"
//                       file numbers the runs. FAKE_SMI_CHAOS_HANG_EVERY=N makes
//                       one run in N hang (half of those leave a child hanging
//                       too); FAKE_SMI_CHAOS_HOSTILE=1 adds failure output with
//                       line breaks and terminal escapes;
//                       FAKE_SMI_CHAOS_CALM_FIRST=N makes the first N runs good;
//                       FAKE_SMI_CHAOS_SLOW_EVERY=N makes one run in N answer
//                       well after 5.3 to 9.3 seconds, as a GPU that wakes up.
//
// On Windows the script also knows "console FILE": append "none" or "window"
// and a line end to FILE, telling whether the program was given a console; and
// "startup FILE": append the flags and the show state this program was started
// with (GetStartupInfoW), as "flags=N show=N" in decimal and a line end.
//
//   FAKE_SMI_FDS_FILE   append one line to this file, before anything else:
//                       the parent's process id, a colon, and on POSIX each
//                       open descriptor (" 0 1 2"); on Windows the path of
//                       the file behind handle FAKE_SMI_PROBE_HANDLE (decimal),
//                       or " closed" when this process has no such handle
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

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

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

int runScript(const std::string& script) {
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "out") {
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

// What this process was given to inherit, as FAKE_SMI_FDS_FILE describes.
void reportInherited(const char* file) {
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
  const char* probe = env("FAKE_SMI_PROBE_HANDLE");
  HANDLE handle =
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(probe != nullptr ? std::strtoull(probe, nullptr, 10) : 0));
  char path[MAX_PATH * 2];
  DWORD n = ::GetFinalPathNameByHandleA(handle, path, sizeof path, 0);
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

// One run of a bad day. Weights per thousand runs of the drawn kinds; hangs
// are placed (one run in FAKE_SMI_CHAOS_HANG_EVERY), since each costs the
// reader its whole bound.
int chaos(const char* seedText) {
  const char* state = env("FAKE_SMI_CHAOS_STATE");
  if (state == nullptr) {
    writeAll(2, "FAKE_SMI_CHAOS needs FAKE_SMI_CHAOS_STATE\n");
    return 2;
  }
  long long n = 0;
  std::string countFile = std::string(state) + ".count";
  std::ifstream(countFile) >> n;
  ++n;
  std::ofstream(countFile, std::ios::trunc) << n << '\n';
  std::uint64_t seed = std::strtoull(seedText, nullptr, 10);
  long hangEvery = env("FAKE_SMI_CHAOS_HANG_EVERY") ? std::atol(env("FAKE_SMI_CHAOS_HANG_EVERY")) : 0;
  bool hostile = env("FAKE_SMI_CHAOS_HOSTILE") != nullptr;

  struct kind {
    const char* Name;
    unsigned Weight;
  };
  static const kind kinds[] = {{"ok", 700},         {"gone", 40},      {"new", 40},     {"fail", 50},
                               {"fail-silent", 20}, {"garbage", 50},   {"no-rows", 30}, {"empty", 20},
                               {"flood", 20},       {"bad-value", 30}, {"hostile", 30}};
  std::string name = "ok";
  long calmFirst = env("FAKE_SMI_CHAOS_CALM_FIRST") ? std::atol(env("FAKE_SMI_CHAOS_CALM_FIRST")) : 0;
  if (n <= calmFirst) {
    name = "ok";
  } else if (long slowEvery = env("FAKE_SMI_CHAOS_SLOW_EVERY") ? std::atol(env("FAKE_SMI_CHAOS_SLOW_EVERY")) : 0;
             slowEvery > 0 && n % slowEvery == slowEvery - 1) {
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

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = env("FAKE_SMI_FDS_FILE")) reportInherited(file);
  if (const char* file = env("FAKE_SMI_DUMP_FILE")) {
    std::ofstream dump(file, std::ios::app | std::ios::binary);
    for (int i = 0; i < argc; ++i) dump << argv[i] << '\0';
    for (char** e = environ; *e != nullptr; ++e) dump << *e << '\0';
  }
  if (const char* file = env("FAKE_SMI_ARGS_FILE")) {
    std::ofstream log(file, std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) log << argv[i] << '\n';
  }
  if (const char* marker = env("FAKE_SMI_FAIL_AFTER_FIRST")) {
    if (std::ifstream(marker).good()) {
      writeAll(2, "Unable to determine the device handle for GPU0000:01:00.0: GPU is lost\n");
      return 9;
    }
    std::ofstream(marker) << "ran\n";
  }
  if (const char* seed = env("FAKE_SMI_CHAOS")) return chaos(seed);
  if (const char* script = env("FAKE_SMI_SCRIPT")) return runScript(script);
  if (const char* fixture = env("FAKE_SMI_FIXTURE")) copyFile(fixture);
  if (const char* count = env("FAKE_SMI_SIMULATE")) writeAll(1, simulate(std::atoi(count)));
  if (const char* text = env("FAKE_SMI_STDERR")) writeAll(2, text);
  if (const char* hangFlag = env("FAKE_SMI_HANG"); hangFlag != nullptr && std::strcmp(hangFlag, "1") == 0) hang();
  if (const char* code = env("FAKE_SMI_EXIT")) return std::atoi(code);
  return 0;
}
