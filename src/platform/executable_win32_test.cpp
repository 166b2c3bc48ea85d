// The running program's path and the monitor's beside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/executable.h"
#include "platform/win32.h"
#include "startup/startup.h"
#include "testing/testing-win32.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

std::string utf8(const std::filesystem::path& path) { return toUTF8(path.wstring()); }

TEST(Win32Executable, PathOfTheRunningProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path) << errorText(path.error());
  EXPECT_TRUE(path->ends_with("\\brackwen_tests.exe")) << *path;
  EXPECT_EQ(monitorPath(), path->substr(0, path->rfind('\\')) + "\\BrackwenMonitor.exe");
}

// Windows refuses nothing: a folder that others may write gives one warning
// line naming it, a folder of the user's own none. On Windows every group
// below is tried; under Wine only Everyone's grant stays to be judged.
TEST(Win32Executable, MonitorFolderThatOthersMayWriteIsWarnedAbout) {
  testing::tempHome home;
  for (const wchar_t* others : {L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545"}) {  // Everyone, Authenticated Users, Users
    SCOPED_TRACE(toUTF8(others));
    const std::filesystem::path folder = home.Root / "app" / others;
    std::filesystem::create_directories(folder);
    const std::string monitor = utf8(folder / L"BrackwenMonitor.exe");
    auto own = checkOwnExecutable(monitor);
    ASSERT_TRUE(own) << errorText(own.error());
    EXPECT_EQ(*own, "");
    if (!testing::grantFolderWrite(folder, others)) {
      // Under Wine a grant to a group other than Everyone does not stay.
      EXPECT_NE(std::wstring(others), L"S-1-1-0");
      continue;
    }
    auto warned = checkOwnExecutable(monitor);
    ASSERT_TRUE(warned) << errorText(warned.error());
    EXPECT_EQ(*warned, "Warning: other users of this computer can change the files in " + utf8(folder) +
                           ", so they could replace the monitor; the Brackwen Monitor installer puts it in a folder "
                           "of your own.");
  }
}

}  // namespace
}  // namespace brackwen
