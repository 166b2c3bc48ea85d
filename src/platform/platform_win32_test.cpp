// The Win32 side of the platform layer, run for real under Windows or Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <variant>

#include "platform/executable.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "platform/win32.h"
#include <tlhelp32.h>
#include "startup/startup.h"
#include "state/data_dir.h"
#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::setEnv;

std::string utf8(const fs::path& path) { return toUTF8(path.wstring()); }

// Asks Windows for the system folder, so reg.exe is found wherever Windows is installed.
fs::path systemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  ::GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(folder) / name;
}

// The output of "reg query" for the Run key, or of one value in it.
std::string queryRunKey(const std::string& value = {}) {
  // reg.exe is called by its full path, so the query does not depend on PATH.
  std::vector<std::string> argv{utf8(systemProgram(L"reg.exe")), "query",
                                "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"};
  // With a value name, "/v" narrows the query to that value; without one the whole key is listed,
  // which the removal check needs in order to see other values.
  if (!value.empty()) argv.insert(argv.end(), {"/v", value});
  return testing::runProgram(argv).Stdout;
}

// The message must start with the 11-byte prefix "open C:\x: " and be longer than 12 bytes, so
// some system text follows it, with no trailing line break.
TEST(Win32Error, TextsAndCodes) {
  error missing = osError(ERROR_FILE_NOT_FOUND, "open C:\\x");
  EXPECT_TRUE(missing.Message.starts_with("open C:\\x: ")) << missing.Message;
  EXPECT_GT(missing.Message.size(), 12u);
  EXPECT_FALSE(missing.Message.ends_with("\n") || missing.Message.ends_with("\r")) << missing.Message;
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH}) {
    // isNotExist looks through wrapError's wrapping to the inner code, so all three not-found
    // codes count even when wrapped.
    EXPECT_TRUE(isNotExist(wrapError("context", osError(code)))) << code;
  }
  EXPECT_FALSE(isNotExist(osError(ERROR_ACCESS_DENIED)));
  // A code without a system message.
  EXPECT_EQ(osErrorText(0x2000FFFF), "winapi error #536936447");
}

TEST(Win32Files, RoamingFolderComesFromAppData) {
  testing::tempHome home;
  testing::envGuard guard({"AppData"});
  // Both an unset variable (the empty optional) and an empty value are tried, and both must give
  // the same error text.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    setEnv("AppData", value);
    auto dir = dataDirectory();
    ASSERT_FALSE(dir);
    EXPECT_EQ(errorText(dir.error()), "%AppData% is not defined");
  }
  // A trailing backslash is not doubled; the folder and its parents are made.
  fs::path roaming = home.Root / "new" / "Roaming";
  setEnv("AppData", utf8(roaming) + "\\");
  auto dir = dataDirectory();
  ASSERT_TRUE(dir) << errorText(dir.error());
  EXPECT_EQ(*dir, utf8(roaming) + "\\BrackwenMonitor");
  EXPECT_TRUE(fs::is_directory(roaming / "BrackwenMonitor"));
  auto config = configPath();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, utf8(roaming) + "\\BrackwenMonitor\\config.json");

  // A file in the folder's place.
  setEnv("AppData", utf8(home.Root / "blocked"));
  fs::create_directories(home.Root / "blocked");
  // dataDirectory must fail here rather than return a path where a regular file stands instead of
  // a folder.
  testing::writeFile(home.Root / "blocked" / "BrackwenMonitor", "x");
  EXPECT_FALSE(dataDirectory());
}

TEST(Win32Files, AppendReplaceAndRead) {
  testing::tempHome home;
  std::string log = utf8(home.Root / "monitor.log");
  testing::writeFile(home.Root / "monitor.log", "old\n");
  auto first = openAppend(log);
  ASSERT_TRUE(first) << errorText(first.error());
  // A second process's handle: both append, neither overwrites.
  auto second = openAppend(log);
  ASSERT_TRUE(second) << errorText(second.error());
  ASSERT_TRUE(first->write("one\n"));
  ASSERT_TRUE(second->write("two\n"));
  // Writes alternate across the two handles in call order, each landing at the current end, and
  // "old\n" stays in front.
  ASSERT_TRUE(first->write("three\n"));
  // Others may read it while it is open.
  auto content = readWholeFile(log);
  ASSERT_TRUE(content) << errorText(content.error());
  EXPECT_EQ(*content, "old\none\ntwo\nthree\n");

  std::string config = utf8(home.Root / "config.json");
  // Two replacements in a row check that replaceFile overwrites an existing file; the count below
  // then checks that no temporary file stayed beside it.
  ASSERT_TRUE(replaceFile(config, "first"));
  ASSERT_TRUE(replaceFile(config, "second"));
  EXPECT_EQ(testing::readFile(home.Root / "config.json"), "second");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(home.Root)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2) << "a temporary file was left behind";

  auto missing = readWholeFile(utf8(home.Root / "absent.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  // A missing folder on the way is error 3, also "does not exist".
  auto deeper = readWholeFile(utf8(home.Root / "absent" / "config.json"));
  ASSERT_FALSE(deeper);
  EXPECT_TRUE(isNotExist(deeper.error()));
}

TEST(Win32Secret, ProtectsForTheCurrentUser) {
  // The token ends in non-ASCII UTF-8 bytes, so protect and unprotect must carry bytes unchanged.
  const std::string token = "brk_live_0123456789abcdef\xc3\xa9";
  auto protectedBytes = protect(token);
  ASSERT_TRUE(protectedBytes) << errorText(protectedBytes.error());
  EXPECT_EQ(protectedBytes->find(token), std::string::npos);
  auto plain = unprotect(*protectedBytes);
  ASSERT_TRUE(plain) << errorText(plain.error());
  EXPECT_EQ(*plain, token);

  // Empty input maps to empty output both ways with no error, which .value() requires.
  EXPECT_EQ(protect("").value(), "");
  EXPECT_EQ(unprotect("").value(), "");

  // Damage in the sealed part (the encrypted token and its check at the end).
  std::string damaged = *protectedBytes;
  // Flipping bits 30 bytes from the end hits the sealed part named above; unprotect must then fail
  // rather than return altered text.
  damaged[damaged.size() - 30] ^= 0x55;
  for (const std::string& bad : {damaged, std::string("not a protected form")}) {
    auto failed = unprotect(bad);
    ASSERT_FALSE(failed) << "size " << bad.size();
    EXPECT_TRUE(errorText(failed.error()).starts_with("Windows token unprotection failed: ")) << errorText(failed.error());
    // The outer error wraps an inner one that carries a nonzero Windows code, not text alone.
    EXPECT_TRUE(failed.error().Inner && failed.error().Inner->Code) << "the Windows error code is carried";
  }
}

TEST(Win32Startup, RunKeyValue) {
  ASSERT_TRUE(removeStartup());
  const std::string path = "C:\\Program Files\\Brackwen Monitor\\BrackwenMonitor.exe";
  ASSERT_TRUE(installStartup("C:\\old\\BrackwenMonitor.exe"));
  // The second install must overwrite the first value, so the old path no longer appears.
  ASSERT_TRUE(installStartup(path));
  std::string shown = queryRunKey("BrackwenMonitor");
  EXPECT_NE(shown.find("REG_SZ"), std::string::npos) << shown;
  // The value quotes the path, which holds spaces, and puts --background after it.
  EXPECT_NE(shown.find("\"" + path + "\" --background"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("C:\\old"), std::string::npos) << shown;

  // Removal deletes that value only, and a second removal still succeeds.
  testing::runProgram({utf8(systemProgram(L"reg.exe")), "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       "/v", "OtherProgram", "/t", "REG_SZ", "/d", "other.exe", "/f"});
  ASSERT_TRUE(removeStartup());
  ASSERT_TRUE(removeStartup());
  std::string after = queryRunKey();
  EXPECT_EQ(after.find("BrackwenMonitor"), std::string::npos) << after;
  EXPECT_NE(after.find("OtherProgram"), std::string::npos) << after;
  // The other program's value is deleted again, so the test leaves no value of its own behind.
  testing::runProgram({utf8(systemProgram(L"reg.exe")), "delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       "/v", "OtherProgram", "/f"});
}

TEST(Win32Executable, PathOfTheRunningProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path) << errorText(path.error());
  EXPECT_TRUE(path->ends_with("\\brackwen_tests.exe")) << *path;
  EXPECT_EQ(monitorPath(), path->substr(0, path->rfind('\\')) + "\\BrackwenMonitor.exe");
}

TEST(Win32Process, FindProgramUsesPathAndPathext) {
  testing::tempHome home;
  testing::envGuard guard({"PATH", "PATHEXT"});
  fs::path dir = home.Root / "tools";
  // tool.exe in the first folder is a directory, so it must be passed over in favour of the file
  // in "other".
  fs::create_directories(dir / "tool.exe");  // a folder is no program
  testing::writeFile(dir / "tool.cmd", "");
  testing::writeFile(dir / "tool.com", "");
  fs::path other = home.Root / "other";
  fs::create_directories(other);
  testing::writeFile(other / "tool.exe", "");
  // PATH mixes a relative entry, an empty entry and a quoted folder; the quoted folder must still
  // be searched, with its quotes removed.
  setEnv("PATH", "relative;;\"" + utf8(dir) + "\";" + utf8(other));
  setEnv("PATHEXT", ".CMD;.COM;.EXE");
  // PATHEXT order decides: .CMD comes first, and the result spells the extension as PATHEXT does,
  // "tool.CMD".
  EXPECT_EQ(findProgram("tool"), utf8(dir) + "\\tool.CMD");
  setEnv("PATHEXT", ".com;.exe");
  EXPECT_EQ(findProgram("tool"), utf8(dir) + "\\tool.com");
  // A name that already has an extension is tried as it stands, so the directory tool.exe is
  // skipped and the file in "other" is found.
  EXPECT_EQ(findProgram("tool.exe"), utf8(other) + "\\tool.exe");
  EXPECT_EQ(findProgram("absent"), "");
}

TEST(Win32Process, ConsoleProgramsGetNoConsole) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_SCRIPT"});
  fs::path report = home.Root / "console.txt";
  // The fake tool's script first reports to the file whether it has a console and then prints
  // "done"; the report must read "none".
  setEnv("FAKE_SMI_SCRIPT", "console " + utf8(report) + "\nout done\\n");
  auto run = runAndCollect(utf8(testing::fakeSMIDir() / "nvidia-smi.exe"), {}, 20s);
  ASSERT_TRUE(run) << errorText(run.error());
  EXPECT_TRUE(exitedCleanly(*run));
  EXPECT_EQ(run->Output, "done\n");
  EXPECT_EQ(testing::readFile(report), "none\n");
}

TEST(Win32Process, ArgumentsReachTheProgramWhole) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_ARGS_FILE", "FAKE_SMI_SCRIPT"});
  setEnv("FAKE_SMI_SCRIPT", std::nullopt);
  fs::path argsFile = home.Root / "args.txt";
  setEnv("FAKE_SMI_ARGS_FILE", utf8(argsFile));
  // Arguments that need quoting on a Windows command line: spaces, an embedded quote, a trailing
  // backslash, backslashes before a quote and an empty string; each must arrive unchanged.
  std::vector<std::string> args{"plain", "two words", "quote\"inside", "trailing\\", "back\\\\\"slash", ""};
  auto run = runAndCollect(utf8(testing::fakeSMIDir() / "nvidia-smi.exe"), args, 20s);
  ASSERT_TRUE(run) << errorText(run.error());
  std::string want;
  for (const auto& a : args) want += a + "\n";
  // The fake tool writes each argument on its own line, so the file must list them in order.
  EXPECT_EQ(testing::readFile(argsFile), want);
}

TEST(Win32Process, TheBoundEndsTheWholeTree) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_SCRIPT"});
  fs::path pidFile = home.Root / "child.pid";
  // The fake tool starts a grandchild that hangs, writes its pid, then hangs itself; the 3 second
  // bound must end both.
  setEnv("FAKE_SMI_SCRIPT", "fork-hang " + utf8(pidFile) + "\nhang");
  auto run = runAndCollect(utf8(testing::fakeSMIDir() / "nvidia-smi.exe"), {}, 3s);
  ASSERT_TRUE(run) << errorText(run.error());
  EXPECT_TRUE(run->TimedOut);
  DWORD pid = static_cast<DWORD>(std::stoul(testing::readFile(pidFile)));
  ownedHandle child(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  // A grandchild that can no longer be opened counts as ended; one that still opens must exit
  // within 5 seconds.
  if (child.valid()) {
    EXPECT_EQ(::WaitForSingleObject(child.Value, 5000), WAIT_OBJECT_0) << "the grandchild outlived the bound";
  }
}

// Polls every 50 ms until the file exists or the bound passes; returns false on timeout.
bool waitForFile(const fs::path& path, std::chrono::seconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The ids of the running processes with this file name.
std::vector<DWORD> processesNamed(const wchar_t* name) {
  std::vector<DWORD> out;
  ownedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // Walks a snapshot of all processes; the name comparison ignores case, as Windows file names do.
  for (BOOL more = ::Process32FirstW(snapshot.Value, &entry); more; more = ::Process32NextW(snapshot.Value, &entry)) {
    if (::lstrcmpiW(entry.szExeFile, name) == 0) out.push_back(entry.th32ProcessID);
  }
  return out;
}

// Starts program detached and waits until it runs; tells whether it runs in
// the job, then ends it.
bool detachedInJob(HANDLE job, const std::string& program, const fs::path& startedFile) {
  setEnv("FAKE_SMI_ARGS_FILE", utf8(startedFile));
  // Processes with this name that ran before the start are left out, so only newly started ones
  // are checked.
  auto before = processesNamed(L"nvidia-smi.exe");
  EXPECT_TRUE(startDetached(program, {"started"}));
  // The fake tool writes its arguments to startedFile, whose appearance shows that the detached
  // program is running.
  EXPECT_TRUE(waitForFile(startedFile, 20s));
  bool inJob = false;
  for (DWORD pid : processesNamed(L"nvidia-smi.exe")) {
    if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
    ownedHandle child(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    BOOL in = FALSE;
    EXPECT_TRUE(::IsProcessInJob(child.Value, job, &in));
    // Every new match is checked and terminated, so none outlives the test.
    inJob = in == TRUE;
    ::TerminateProcess(child.Value, 1);
    ::WaitForSingleObject(child.Value, 5000);
  }
  return inJob;
}


// Starts program suspended with the given creation flags; ends it again and
// tells whether it was in the job, or gives the error code of the start.
std::variant<bool, DWORD> probeJob(HANDLE job, const std::string& program, DWORD flags) {
  std::wstring path = toWide(program);
  std::wstring line = L"\"" + path + L"\"";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION started{};
  // Starting suspended lets job membership be read before the program runs any code; no handles
  // are inherited.
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags | CREATE_SUSPENDED, nullptr, nullptr,
                        &info, &started)) {
    // The error code comes back in the variant, so the caller can tell a refused start from a
    // start outside the job.
    return ::GetLastError();
  }
  ownedHandle process(started.hProcess), thread(started.hThread);
  BOOL inJob = FALSE;
  ::IsProcessInJob(process.Value, job, &inJob);
  ::TerminateProcess(process.Value, 1);
  ::WaitForSingleObject(process.Value, 5000);
  return inJob == TRUE;
}

// This process joins a job for the rest of its life: the suite runs alone in
// its own process.
TEST(Win32Detached, TheMonitorLeavesTheCallersJobWhereTheJobAllowsIt) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_ARGS_FILE", "FAKE_SMI_SCRIPT"});
  ownedHandle job(::CreateJobObjectW(nullptr, nullptr));
  ASSERT_TRUE(job.valid());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // BREAKAWAY_OK lets children ask for CREATE_BREAKAWAY_FROM_JOB; without it such a start is
  // refused.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  ASSERT_TRUE(::SetInformationJobObject(job.Value, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  if (!::AssignProcessToJobObject(job.Value, ::GetCurrentProcess())) {
    GTEST_SKIP() << "this process cannot join a job: " << windowsMessage(::GetLastError());
  }
  // The script makes each started copy sleep, so it is still running when it is checked and ended.
  setEnv("FAKE_SMI_SCRIPT", "sleep 4000");
  const std::string program = utf8(testing::fakeSMIDir() / "nvidia-smi.exe");
  // Children started without breakaway stay in the job.
  ASSERT_EQ(probeJob(job.Value, program, 0), (std::variant<bool, DWORD>{true}));

  // Breakaway allowed: the program runs outside the job.
  EXPECT_FALSE(detachedInJob(job.Value, program, home.Root / "outside.txt"));

  // Breakaway refused (as this platform does, checked first): the program
  // still starts, inside the job.
  limits.BasicLimitInformation.LimitFlags = 0;
  ASSERT_TRUE(::SetInformationJobObject(job.Value, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  // With the flag cleared, a direct breakaway start fails with ERROR_ACCESS_DENIED, yet
  // startDetached must still start the program, inside the job.
  ASSERT_EQ(probeJob(job.Value, program, CREATE_BREAKAWAY_FROM_JOB),
            (std::variant<bool, DWORD>{DWORD{ERROR_ACCESS_DENIED}}));
  EXPECT_TRUE(detachedInJob(job.Value, program, home.Root / "inside.txt"));
}

TEST(Win32Entry, ArgumentsAndOutputAreUTF8) {
  // The flag holds non-ASCII UTF-8 bytes, which must reach the program and come back in its error
  // message byte for byte.
  auto run = testing::runProgram({utf8(testing::binDir() / "BrackwenMonitorSetup.exe"), "--h\xc3\xa9llo-\xe2\x82\xac"});
  // An unknown flag gives exit code 2 and the "flag provided but not defined" text.
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_TRUE(run.Stderr.starts_with("flag provided but not defined: -h\xc3\xa9llo-\xe2\x82\xac\n")) << run.Stderr;
  // Line endings on stderr must be a bare "\n", with no carriage return.
  EXPECT_EQ(run.Stderr.find('\r'), std::string::npos);
  auto version = testing::runProgram({utf8(testing::binDir() / "BrackwenMonitor.exe"), "--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Stdout, "0.1.0\n");
}

}  // namespace
}  // namespace brackwen
