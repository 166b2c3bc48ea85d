// Files and the roaming folder on Windows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32.h"
#include "state/data_dir.h"
#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::setEnv;

std::string utf8(const fs::path& path) { return toUTF8(path.wstring()); }

TEST(Win32Files, RoamingFolderComesFromAppData) {
  testing::tempHome home;
  testing::envGuard guard({"AppData"});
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
  ASSERT_TRUE(first->write("three\n"));
  // Others may read it while it is open.
  auto content = readWholeFile(log);
  ASSERT_TRUE(content) << errorText(content.error());
  EXPECT_EQ(*content, "old\none\ntwo\nthree\n");

  std::string config = utf8(home.Root / "config.json");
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

// Parent folders are made below the root, whatever form the root has.
// A scanner that holds the file without delete sharing for a moment delays
// the save; one that holds it longer than the retries last makes it fail, with
// the old file whole and no temporary file left.
TEST(Win32Files, ReplaceWaitsOutAFileHeldOpenForAMoment) {
  struct {
    const char* Name;
    std::chrono::milliseconds Held;
    bool Saved;
  } rows[] = {{"300 ms", std::chrono::milliseconds(300), true}, {"3 s", std::chrono::milliseconds(3000), false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    testing::tempHome home;
    fs::path file = home.Root / "config.json";
    testing::writeFile(file, "old");
    ownedHandle held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid()) << windowsMessage(::GetLastError());
    std::thread scanner([&] {
      std::this_thread::sleep_for(row.Held);
      held.reset();
    });
    auto started = std::chrono::steady_clock::now();
    auto replaced = replaceFile(utf8(file), "new");
    auto took = std::chrono::steady_clock::now() - started;
    scanner.join();
    if (row.Saved) {
      ASSERT_TRUE(replaced) << errorText(replaced.error());
      EXPECT_EQ(testing::readFile(file), "new");
      EXPECT_GE(took, std::chrono::milliseconds(250));  // it did meet the held file
    } else {
      ASSERT_FALSE(replaced);
      EXPECT_TRUE(hasCode(replaced.error(), ERROR_SHARING_VIOLATION) || hasCode(replaced.error(), ERROR_ACCESS_DENIED))
          << errorText(replaced.error());
      EXPECT_EQ(testing::readFile(file), "old");
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.Root)) ++entries;
    EXPECT_EQ(entries, 1);  // config.json alone
  }
}

TEST(Win32Files, MakeDirectoriesBelowEachFormOfRoot) {
  testing::tempHome home;
  const std::string root = utf8(home.Root);
  for (const std::string& path : {root + "\\drive\\a\\b\\", toUTF8((home.Root / "slashes/a/b").generic_wstring()),
                                  "\\\\?\\" + root + "\\device\\a\\b"}) {
    auto made = makeDirectories(path);
    ASSERT_TRUE(made) << path << ": " << errorText(made.error());
    EXPECT_TRUE(statPath(path)) << path;
    EXPECT_TRUE(makeDirectories(path)) << path << ": an existing folder is success";
  }
  EXPECT_TRUE(fs::is_directory(home.Root / "drive" / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(home.Root / "slashes" / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(home.Root / "device" / "a" / "b"));
}

}  // namespace
}  // namespace brackwen
