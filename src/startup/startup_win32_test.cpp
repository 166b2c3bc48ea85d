// The startup entry in the current user's Run key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "startup/startup.h"
#include "testing/suite_shares.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) { return toUTF8(path.wstring()); }

BRACKWEN_SUITE_SHARES(Win32Startup, testing::runKey);

fs::path systemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  ::GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(folder) / name;
}

// The output of "reg query" for the Run key, or of one value in it.
std::string queryRunKey(const std::string& value = {}) {
  std::vector<std::string> argv{utf8(systemProgram(L"reg.exe")), "query",
                                "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"};
  if (!value.empty()) argv.insert(argv.end(), {"/v", value});
  return testing::runProgram(argv).Stdout;
}

TEST(Win32Startup, RunKeyValue) {
  ASSERT_TRUE(removeStartup());
  const std::string path = "C:\\Program Files\\Brackwen Monitor\\BrackwenMonitor.exe";
  ASSERT_TRUE(installStartup("C:\\old\\BrackwenMonitor.exe"));
  ASSERT_TRUE(installStartup(path));
  std::string shown = queryRunKey("BrackwenMonitor");
  EXPECT_NE(shown.find("REG_SZ"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"" + path + "\" --background"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("C:\\old"), std::string::npos) << shown;

  // Removal deletes that value only, and a second removal still succeeds.
  testing::runProgram({utf8(systemProgram(L"reg.exe")), "add",
                       "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "OtherProgram", "/t", "REG_SZ",
                       "/d", "other.exe", "/f"});
  ASSERT_TRUE(removeStartup());
  ASSERT_TRUE(removeStartup());
  std::string after = queryRunKey();
  EXPECT_EQ(after.find("BrackwenMonitor"), std::string::npos) << after;
  EXPECT_NE(after.find("OtherProgram"), std::string::npos) << after;
  testing::runProgram({utf8(systemProgram(L"reg.exe")), "delete",
                       "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "OtherProgram", "/f"});
}

}  // namespace
}  // namespace brackwen
