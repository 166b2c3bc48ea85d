/*
 * Windows side of the test helpers: environment variables set for both the C runtime and child
 * processes, a temporary profile folder, processes listed and ended by file name, a child program
 * run over three pipes, and a folder's write rights granted to a group. runProgram drives the
 * helpers of the anonymous namespace in order: makePipes, startChild, closing the child's ends,
 * two drain threads, writeInput, awaitExit, then stopping and joining the readers.
 * environmentBlock builds each child's environment from this process's current variables, so
 * whatever setEnv or tempHome set reaches every later child.
 */
#include <algorithm>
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

// <tlhelp32.h>, <aclapi.h> and <sddl.h> need <windows.h>, which
// platform/win32.h includes.
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include "testing/testing-win32.h"
#include "testing/testing.h"

namespace brackwen::testing {

namespace fs = std::filesystem;

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  // A nullopt value deletes the variable from the process environment, since
  // SetEnvironmentVariableW removes a variable given a null value; the C runtime copy gets an
  // empty value.
  std::wstring wideName = toWide(name);
  // Both the C runtime's copy and the process environment that children get.
  _wputenv_s(wideName.c_str(), value ? toWide(*value).c_str() : L"");
  ::SetEnvironmentVariableW(wideName.c_str(), value ? toWide(*value).c_str() : nullptr);
}

tempHome::tempHome() {
  std::random_device rd;
  // Two draws from std::random_device go into the name so separate test runs get separate folders;
  // create_directories throws if the folder cannot be made.
  Root = fs::temp_directory_path() / ("brackwen-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(Root);
  ConfigHome = Root / "AppData" / "Roaming";
  DataHome = Root / "data";
  // The old values, nullopt for unset ones, are saved before anything is overridden, so the
  // destructor can put each back and unset those that were absent.
  for (const char* name : {"AppData", "HOME", "USERPROFILE"}) Saved.emplace_back(name, getEnv(name));
  setEnv("AppData", toUTF8(ConfigHome.wstring()));
  setEnv("HOME", toUTF8(Root.wstring()));
  setEnv("USERPROFILE", toUTF8(Root.wstring()));
}

tempHome::~tempHome() {
  // Restores first, then removes the folder through an error_code overload so a file still held
  // open cannot make the destructor throw.
  for (const auto& [name, value] : Saved) setEnv(name, value);
  std::error_code ec;
  fs::remove_all(Root, ec);
}

fs::path binDir() {
  // A non-empty BRACKWEN_BIN_DIR wins; an empty one counts as unset.
  if (auto dir = getEnv("BRACKWEN_BIN_DIR"); dir && !dir->empty()) return fs::path(toWide(*dir));
  // 32768 wide characters is the longest path Windows allows; the buffer is cut to the n
  // characters copied and the file name dropped, leaving the test program's folder.
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer).parent_path();
}

std::string programName(const std::string& base) { return base + ".exe"; }
// Widened first, so non-ASCII characters survive instead of passing through the narrow code page.
fs::path pathFromUTF8(const std::string& text) { return fs::path(toWide(text)); }

namespace {

// Every running process, as one snapshot lists it.
std::vector<PROCESSENTRY32W> processList() {
  std::vector<PROCESSENTRY32W> out;
  ownedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  // dwSize must be set before Process32FirstW; each entry is copied out because the same struct is
  // refilled for the next process.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.Value, &entry); more; more = ::Process32NextW(snapshot.Value, &entry)) {
    out.push_back(entry);
  }
  return out;
}

}  // namespace

std::vector<unsigned long> processesNamed(const std::wstring& name) {
  std::vector<unsigned long> out;
  for (const auto& entry : processList()) {
    // lstrcmpiW ignores case, and szExeFile holds only the file name, so "brackwenmonitor.exe"
    // matches as well.
    if (::lstrcmpiW(entry.szExeFile, name.c_str()) == 0) out.push_back(entry.th32ProcessID);
  }
  return out;
}

std::vector<unsigned long> orphansNamed(const std::wstring& name) {
  auto all = processList();
  // A parent counts as running only if its id is in the same snapshot, so child and parent are
  // judged at one moment.
  auto running = [&all](DWORD pid) {
    return std::any_of(all.begin(), all.end(), [pid](const PROCESSENTRY32W& e) { return e.th32ProcessID == pid; });
  };
  std::vector<unsigned long> out;
  for (const auto& entry : all) {
    if (::lstrcmpiW(entry.szExeFile, name.c_str()) == 0 && !running(entry.th32ParentProcessID)) {
      out.push_back(entry.th32ProcessID);
    }
  }
  return out;
}

bool endProcessesNamed(const std::wstring& name, std::chrono::milliseconds bound) {
  // Each round lists again, catching processes started meanwhile. The deadline is checked only
  // after a listing: with a bound of 0 the call returns true when none runs and false at once
  // otherwise, ending nothing.
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto listed = processesNamed(name);
    if (listed.empty()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (unsigned long pid : listed) {
      // A process that cannot be opened is skipped; the next listing decides whether it still
      // counts.
      ownedHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (!process.Value) continue;
      ::TerminateProcess(process.Value, 1);
      ::WaitForSingleObject(process.Value, 5000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
const char pathListSeparator = ';';

bool underWine() {
  // Wine's ntdll exports wine_get_version and Windows' does not, so the export alone tells them
  // apart.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

// The environment block for a child: this process's variables with the
// overrides, sorted by name without regard to case as Windows expects.
std::wstring environmentBlock(const std::vector<std::string>& overrides) {
  // CompareStringOrdinal with TRUE ignores case, so the map holds one entry per name: an override
  // "path=x" replaces the inherited "Path" value, and the key keeps its first spelling.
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
    // An override without '=' becomes a name with an empty value; it does not remove the variable.
    env[wide.substr(0, eq)] = eq == std::wstring::npos ? L"" : wide.substr(eq + 1);
  }
  std::wstring block;
  // Each entry ends in a null character and one more closes the block, the layout CreateProcessW
  // reads.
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
      // A failed peek, as when the writers are gone, ends the thread; ReadFile runs only when
      // bytes are waiting, so it never blocks and stop is seen within about 2 ms.
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return;
      if (available == 0) {
        if (stop) return;
        ::Sleep(2);
        continue;
      }
      DWORD got = 0;
      // At most 64 KiB per read; out is touched only by this thread until runProgram joins it.
      if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return;
      out.append(buffer, got);
    }
  });
}

// The child's standard streams. The child's ends are inherited, ours are not;
// the input pipe holds all of the input (tests send little), so writing it
// never blocks.
struct childPipes {
  // Order matches makePipes' initializer: each Child field is the end the child uses, each Our
  // field the end this process keeps.
  ownedHandle ChildIn, OurIn, OurOut, ChildOut, OurErr, ChildErr;
};

childPipes makePipes() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  // The 1 MiB asked for the input pipe lets writeInput finish before the child reads; the output
  // pipes are emptied by drain as they fill.
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 1 << 20) || !::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  childPipes pipes{ownedHandle(inRead),   ownedHandle(inWrite), ownedHandle(outRead),
                   ownedHandle(outWrite), ownedHandle(errRead), ownedHandle(errWrite)};
  // Our ends lose inheritance: a child holding the input's write end would never see end of input.
  for (HANDLE h : {inWrite, outRead, errRead}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  return pipes;
}

// Starts argv[0] on the pipes with the options' environment and folder. On
// failure the handle is invalid and failure says why.
ownedHandle startChild(const std::vector<std::string>& argv, const runOptions& options, const childPipes& pipes,
                       std::string& failure) {
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = pipes.ChildIn.Value;
  info.hStdOutput = pipes.ChildOut.Value;
  info.hStdError = pipes.ChildErr.Value;
  // CreateProcessW may write into the command line, so it gets a mutable buffer.
  std::wstring commandLine = windowsCommandLine(argv);
  std::wstring environment = environmentBlock(options.Env);
  std::wstring workDir = options.WorkDir.wstring();
  PROCESS_INFORMATION started{};
  // TRUE passes the inheritable pipe ends to the child; CREATE_UNICODE_ENVIRONMENT matches the
  // wide block, and an empty WorkDir passes null so the child starts in this process's current
  // folder.
  if (!::CreateProcessW(toWide(argv.at(0)).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), workDir.empty() ? nullptr : workDir.c_str(),
                        &info, &started)) {
    failure = "CreateProcess failed: " + windowsMessage(::GetLastError());
    return ownedHandle();
  }
  ::CloseHandle(started.hThread);
  // Only the process handle is kept, for waiting and ending; the thread handle is closed above.
  return ownedHandle(started.hProcess);
}

void writeInput(ownedHandle& input, std::string_view rest) {
  DWORD done = 0;
  // WriteFile may write less than asked, so the remainder is written again; a failed write ends
  // the loop.
  while (!rest.empty() && ::WriteFile(input.Value, rest.data(), static_cast<DWORD>(rest.size()), &done, nullptr)) {
    rest.remove_prefix(done);
  }
  // Closing our end, even when nothing was written, gives the child end of input at once.
  input.reset();
}

// Waits for the child within timeout, ending it when the time is up, and
// notes its exit code when it ended by itself.
void awaitExit(const ownedHandle& process, std::chrono::milliseconds timeout, runResult& res) {
  // On time-out the child is ended with code 1 and given up to 5 s to go.
  if (::WaitForSingleObject(process.Value, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) {
    res.TimedOut = true;
    ::TerminateProcess(process.Value, 1);
    ::WaitForSingleObject(process.Value, 5000);
  }
  DWORD code = 0;
  // After a time-out, or when GetExitCodeProcess fails, ExitCode keeps its default of -1.
  if (!res.TimedOut && ::GetExitCodeProcess(process.Value, &code)) res.ExitCode = static_cast<int>(code);
}

}  // namespace

runResult runProgram(const std::vector<std::string>& argv, const runOptions& options) {
  childPipes pipes = makePipes();
  runResult res;
  // A start failure leaves the message in Stderr, ExitCode at -1, and starts no reader.
  ownedHandle process = startChild(argv, options, pipes, res.Stderr);
  if (!process.valid()) return res;
  // Once the child has inherited its ends they are closed here, so when the child exits no writer
  // remains and the readers' peeks fail.
  pipes.ChildIn.reset();
  pipes.ChildOut.reset();
  pipes.ChildErr.reset();

  std::atomic<bool> stop{false};
  // Readers start before the input is written, so the child never stalls on a full output pipe.
  std::thread outReader = drain(pipes.OurOut.Value, res.Stdout, stop);
  std::thread errReader = drain(pipes.OurErr.Value, res.Stderr, stop);
  writeInput(pipes.OurIn, options.Stdin);
  awaitExit(process, options.Timeout, res);
  // Give what is still in the pipes a moment to arrive, then stop reading.
  ::Sleep(50);
  stop = true;
  // After both joins Stdout and Stderr are complete and no thread writes into res.
  outReader.join();
  errReader.join();
  return res;
}

bool grantFolderWrite(const fs::path& folder, const wchar_t* sidText) {
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = folder.wstring();
  // old points inside descriptor and stays usable only until descriptor is freed.
  if (::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  PSID sid = nullptr;
  PACL updated = nullptr;
  bool done = false;
  if (::ConvertStringSidToSidW(sidText, &sid)) {
    EXPLICIT_ACCESS_W access{};
    // Adding files, adding subfolders and deleting entries, on this folder alone: NO_INHERITANCE
    // keeps the entry off its contents.
    access.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    // SetEntriesInAclW merges the entry into a copy of the old DACL, and only a successful merge
    // is written back.
    done = ::SetEntriesInAclW(1, &access, old, &updated) == ERROR_SUCCESS &&
           ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated,
                                   nullptr) == ERROR_SUCCESS;
  }
  // Both buffers came from the security calls and go back through LocalFree; old is freed along
  // with descriptor.
  if (updated != nullptr) ::LocalFree(updated);
  ::LocalFree(descriptor);
  // Read back: Wine keeps a file's rights as Unix mode bits, in which only
  // Everyone has a place.
  descriptor = nullptr;
  PACL now = nullptr;
  bool shown = false;
  // The DACL is read again only after a successful write; the grant counts as shown when an
  // access-allowed entry for the same SID carries FILE_ADD_FILE, so a write the file system
  // accepts but does not keep returns false.
  if (done && ::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now,
                                      nullptr, &descriptor) == ERROR_SUCCESS) {
    for (DWORD i = 0; now != nullptr && i < now->AceCount; ++i) {
      void* entry = nullptr;
      if (!::GetAce(now, i, &entry) || static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      shown = shown ||
              (::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid) && (allowed->Mask & FILE_ADD_FILE) != 0);
    }
    ::LocalFree(descriptor);
  }
  // sid lives through the read-back because EqualSid needs it; a failed conversion leaves it null
  // and the result false.
  if (sid != nullptr) ::LocalFree(sid);
  return shown;
}

}  // namespace brackwen::testing
