// A program that the system starts inherits its three standard handles and
// no other, even a handle of this process that is marked inheritable.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "platform/win32.h"
#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::setEnv;

TEST(Win32Inherit, ChildrenGetNoOtherHandle) {
  testing::tempHome home;
  testing::envGuard guard({"FAKE_SMI_SCRIPT"});
  fs::path secret = home.Root / "held-open.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ownedHandle held(::CreateFileW(secret.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  // The probe works here: the path behind the handle names the file.
  char path[MAX_PATH * 2];
  DWORD n = ::GetFinalPathNameByHandleA(held.Value, path, sizeof path, 0);
  ASSERT_TRUE(n > 0 && n < sizeof path);
  ASSERT_NE(std::string(path, n).find("held-open.txt"), std::string::npos) << std::string(path, n);
  fs::path report = home.Root / "inherited.txt";
  setEnv("FAKE_SMI_SCRIPT",
         "fds " + std::to_string(reinterpret_cast<std::uintptr_t>(held.Value)) + " " + toUTF8(report.wstring()));
  std::string program = toUTF8((testing::fakeSMIDir() / "nvidia-smi.exe").wstring());

  auto run = runAndCollect(program, {}, 20s);
  ASSERT_TRUE(run) << errorText(run.error());
  ASSERT_TRUE(startDetached(program, {}));
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((lines = testing::splitLines(testing::readFile(report))).size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(lines.size(), 2u) << testing::readFile(report);
  // The same handle value in the child is closed, or another object of its own.
  for (const auto& line : lines) EXPECT_EQ(line.find("held-open.txt"), std::string::npos) << line;
}

}  // namespace
}  // namespace brackwen
