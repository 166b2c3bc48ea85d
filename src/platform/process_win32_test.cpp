// Running programs on Windows: the search path, consoles, arguments, the
// bound on the whole process tree, and detached starts outside the caller's job.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <variant>

#include "platform/process.h"
#include "platform/win32.h"

#include "testing/env_guard.h"
#include "testing/testing-win32.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::setEnv;

std::string utf8(const fs::path& path) { return toUTF8(path.wstring()); }

TEST(Win32Process, FindProgramUsesPathAndPathext) {
  testing::tempHome home;
  testing::envGuard guard({"PATH", "PATHEXT"});
  fs::path dir = home.Root / "tools";
  fs::create_directories(dir / "tool.exe");  // a folder is no program
  testing::writeFile(dir / "tool.cmd", "");
  testing::writeFile(dir / "tool.com", "");
  fs::path other = home.Root / "other";
  fs::create_directories(other);
  testing::writeFile(other / "tool.exe", "");
  setEnv("PATH", "relative;;\"" + utf8(dir) + "\";" + utf8(other));
  setEnv("PATHEXT", ".CMD;.COM;.EXE");
  EXPECT_EQ(findProgram("tool"), utf8(dir) + "\\tool.CMD");
  setEnv("PATHEXT", ".com;.exe");
  EXPECT_EQ(findProgram("tool"), utf8(dir) + "\\tool.com");
  EXPECT_EQ(findProgram("tool.exe"), utf8(other) + "\\tool.exe");
  EXPECT_EQ(findProgram("absent"), "");
}

TEST(Win32Process, ConsoleProgramsGetNoConsole) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_SCRIPT"});
  fs::path report = home.Root / "console.txt";
  setEnv("FAKE_SMI_SCRIPT", "console " + utf8(report) + "\nout done\\n");
  auto run = runAndCollect(utf8(testing::fakeSMIDir() / "nvidia-smi.exe"), {}, 20s);
  ASSERT_TRUE(run) << errorText(run.error());
  EXPECT_TRUE(exitedCleanly(*run));
  EXPECT_EQ(run->Output, "done\n");
  EXPECT_EQ(testing::readFile(report), "none\n");
}

TEST(Win32Process, ArgumentsReachTheProgramWhole) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_SCRIPT"});
  fs::path argsFile = home.Root / "args.txt";
  setEnv("FAKE_SMI_SCRIPT", "args " + utf8(argsFile));
  std::vector<std::string> args{"plain", "two words", "quote\"inside", "trailing\\", "back\\\\\"slash", ""};
  auto run = runAndCollect(utf8(testing::fakeSMIDir() / "nvidia-smi.exe"), args, 20s);
  ASSERT_TRUE(run) << errorText(run.error());
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(testing::readFile(argsFile), want);
}

TEST(Win32Process, TheBoundEndsTheWholeTree) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_SCRIPT"});
  fs::path pidFile = home.Root / "child.pid";
  setEnv("FAKE_SMI_SCRIPT", "fork-hang " + utf8(pidFile) + "\nhang");
  auto run = runAndCollect(utf8(testing::fakeSMIDir() / "nvidia-smi.exe"), {}, 3s);
  ASSERT_TRUE(run) << errorText(run.error());
  EXPECT_TRUE(run->TimedOut);
  DWORD pid = static_cast<DWORD>(std::stoul(testing::readFile(pidFile)));
  ownedHandle child(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (child.valid()) {
    EXPECT_EQ(::WaitForSingleObject(child.Value, 5000), WAIT_OBJECT_0) << "the grandchild outlived the bound";
  }
}

bool waitForFile(const fs::path& path, std::chrono::seconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Starts program detached and waits until it runs (it records its arguments,
// then sleeps); tells whether it runs in the job, then ends it.
bool detachedInJob(HANDLE job, const std::string& program, const fs::path& startedFile) {
  setEnv("FAKE_SMI_SCRIPT", "args " + utf8(startedFile) + "\nsleep 4000");
  auto before = testing::processesNamed(L"nvidia-smi.exe");
  EXPECT_TRUE(startDetached(program, {"started"}));
  EXPECT_TRUE(waitForFile(startedFile, 20s));
  bool inJob = false;
  for (DWORD pid : testing::processesNamed(L"nvidia-smi.exe")) {
    if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
    ownedHandle child(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    BOOL in = FALSE;
    EXPECT_TRUE(::IsProcessInJob(child.Value, job, &in));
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
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags | CREATE_SUSPENDED, nullptr, nullptr,
                        &info, &started)) {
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
  testing::envGuard guard({"FAKE_SMI_SCRIPT"});
  ownedHandle job(::CreateJobObjectW(nullptr, nullptr));
  ASSERT_TRUE(job.valid());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  ASSERT_TRUE(::SetInformationJobObject(job.Value, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  if (!::AssignProcessToJobObject(job.Value, ::GetCurrentProcess())) {
    GTEST_SKIP() << "this process cannot join a job: " << windowsMessage(::GetLastError());
  }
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
  ASSERT_EQ(probeJob(job.Value, program, CREATE_BREAKAWAY_FROM_JOB),
            (std::variant<bool, DWORD>{DWORD{ERROR_ACCESS_DENIED}}));
  EXPECT_TRUE(detachedInJob(job.Value, program, home.Root / "inside.txt"));
}

// A detached start (the monitor's) asks for a hidden window and no busy
// cursor; a program that setup ran with runAndCollect asks for neither.
TEST(Win32Detached, StartsHiddenWithoutABusyCursor) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_SCRIPT"});
  const std::string program = utf8(testing::fakeSMIDir() / "nvidia-smi.exe");
  fs::path report = home.Root / "startup.txt";
  setEnv("FAKE_SMI_SCRIPT", "startup " + utf8(report));
  ASSERT_TRUE(startDetached(program, {}));
  ASSERT_TRUE(waitForFile(report, 20s));
  std::this_thread::sleep_for(200ms);  // the line is written whole
  const DWORD want = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
  EXPECT_EQ(testing::readFile(report), "flags=" + std::to_string(want) + " show=" + std::to_string(SW_HIDE) + "\n");
}

}  // namespace
}  // namespace brackwen
