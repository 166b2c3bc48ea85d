#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/env.h"
#include "platform/win32.h"
#include "testing/testing.h"

namespace brackwen::testing {

namespace fs = std::filesystem;

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wideName = toWide(name);
  // Both the C runtime's copy and the process environment that children get.
  _wputenv_s(wideName.c_str(), value ? toWide(*value).c_str() : L"");
  ::SetEnvironmentVariableW(wideName.c_str(), value ? toWide(*value).c_str() : nullptr);
}

tempHome::tempHome() {
  std::random_device rd;
  Root = fs::temp_directory_path() / ("brackwen-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(Root);
  ConfigHome = Root / "AppData" / "Roaming";
  DataHome = Root / "data";
  for (const char* name : {"AppData", "HOME", "USERPROFILE"}) Saved.emplace_back(name, getEnv(name));
  setEnv("AppData", toUTF8(ConfigHome.wstring()));
  setEnv("HOME", toUTF8(Root.wstring()));
  setEnv("USERPROFILE", toUTF8(Root.wstring()));
}

tempHome::~tempHome() {
  for (const auto& [name, value] : Saved) setEnv(name, value);
  std::error_code ec;
  fs::remove_all(Root, ec);
}

fs::path binDir() {
  if (auto dir = getEnv("BRACKWEN_BIN_DIR"); dir && !dir->empty()) return fs::path(toWide(*dir));
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer).parent_path();
}

std::string programName(const std::string& base) { return base + ".exe"; }
const char pathListSeparator = ';';

namespace {

// The environment block for a child: this process's variables with the
// overrides, sorted by name without regard to case as Windows expects.
std::wstring environmentBlock(const std::vector<std::string>& overrides) {
  auto less = [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  };
  std::map<std::wstring, std::wstring, decltype(less)> env(less);
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry = p;
    auto eq = entry.find(L'=', 1);  // names such as "=C:" start with "="
    if (eq == std::wstring::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(strings);
  for (const std::string& entry : overrides) {
    std::wstring wide = toWide(entry);
    auto eq = wide.find(L'=');
    env[wide.substr(0, eq)] = eq == std::wstring::npos ? L"" : wide.substr(eq + 1);
  }
  std::wstring block;
  for (const auto& [name, value] : env) block += name + L"=" + value + L'\0';
  block += L'\0';
  return block;
}

// Reads a pipe into out on a thread of its own until every writer is gone,
// or until stop is set and nothing is left to read (a program may leave a
// child behind that holds the pipe).
std::thread drain(HANDLE pipe, std::string& out, const std::atomic<bool>& stop) {
  return std::thread([pipe, &out, &stop] {
    char buffer[65536];
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return;
      if (available == 0) {
        if (stop) return;
        ::Sleep(2);
        continue;
      }
      DWORD got = 0;
      if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return;
      out.append(buffer, got);
    }
  });
}

}  // namespace

runResult runProgram(const std::vector<std::string>& argv, const runOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 1 << 20) || !::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  ownedHandle childIn(inRead), ourIn(inWrite), ourOut(outRead), childOut(outWrite), ourErr(errRead), childErr(errWrite);
  for (HANDLE h : {inWrite, outRead, errRead}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = inRead;
  info.hStdOutput = outWrite;
  info.hStdError = errWrite;
  std::wstring commandLine = windowsCommandLine(argv);
  std::wstring environment = environmentBlock(options.Env);
  std::wstring workDir = options.WorkDir.wstring();
  PROCESS_INFORMATION started{};
  runResult res;
  if (!::CreateProcessW(toWide(argv.at(0)).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), workDir.empty() ? nullptr : workDir.c_str(),
                        &info, &started)) {
    res.Stderr = "CreateProcess failed: " + windowsMessage(::GetLastError());
    return res;
  }
  ownedHandle process(started.hProcess), thread(started.hThread);
  childIn.reset();
  childOut.reset();
  childErr.reset();

  std::atomic<bool> stop{false};
  std::thread outReader = drain(ourOut.Value, res.Stdout, stop);
  std::thread errReader = drain(ourErr.Value, res.Stderr, stop);
  // The input pipe holds all of it (tests send little), so writing never blocks.
  std::string_view rest = options.Stdin;
  DWORD done = 0;
  while (!rest.empty() && ::WriteFile(ourIn.Value, rest.data(), static_cast<DWORD>(rest.size()), &done, nullptr)) {
    rest.remove_prefix(done);
  }
  ourIn.reset();

  if (::WaitForSingleObject(process.Value, static_cast<DWORD>(options.Timeout.count())) == WAIT_TIMEOUT) {
    res.TimedOut = true;
    ::TerminateProcess(process.Value, 1);
    ::WaitForSingleObject(process.Value, 5000);
  }
  DWORD code = 0;
  if (!res.TimedOut && ::GetExitCodeProcess(process.Value, &code)) res.ExitCode = static_cast<int>(code);
  // Give what is still in the pipes a moment to arrive, then stop reading.
  ::Sleep(50);
  stop = true;
  outReader.join();
  errReader.join();
  return res;
}

}  // namespace brackwen::testing
