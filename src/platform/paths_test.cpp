#include "platform/paths.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

TEST(Paths, JoinTable) {
  struct {
    pathStyle style;
    std::string dir, name, want;
  } cases[] = {
      {pathStyle::posix, "/home/u/.config", "BrackwenMonitor", "/home/u/.config/BrackwenMonitor"},
      {pathStyle::posix, "/home/u/.config/", "BrackwenMonitor", "/home/u/.config/BrackwenMonitor"},
      {pathStyle::posix, "/home//u/./x/../.config//", "config.json", "/home/u/.config/config.json"},
      {pathStyle::posix, "/", "a", "/a"},
      {pathStyle::posix, "/..", "a", "/a"},
      {pathStyle::posix, "rel", "../../a", "../a"},
      {pathStyle::posix, "", "a/", "a"},
      {pathStyle::posix, "a", "", "a"},
      {pathStyle::posix, "", "", ""},
      {pathStyle::posix, "a\\b", "c", "a\\b/c"},
      {pathStyle::windows, "C:\\Users\\u\\AppData\\Roaming", "BrackwenMonitor",
       "C:\\Users\\u\\AppData\\Roaming\\BrackwenMonitor"},
      {pathStyle::windows, "C:\\Users\\u\\AppData\\Roaming\\", "BrackwenMonitor",
       "C:\\Users\\u\\AppData\\Roaming\\BrackwenMonitor"},
      {pathStyle::windows, "C:/Users//u/./Roaming/", "x", "C:\\Users\\u\\Roaming\\x"},
      {pathStyle::windows, "C:\\..\\Roaming", "x", "C:\\Roaming\\x"},
      {pathStyle::windows, "\\\\server\\share\\..\\dir", "x", "\\\\server\\share\\dir\\x"},
      {pathStyle::windows, "//server/share/", "x", "\\\\server\\share\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPathAs(c.style, c.dir, c.name), c.want) << c.dir << " + " << c.name;
  }
}

TEST(Paths, CleanTable) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/..", "."},
      {"../a/..", ".."},
      {"a/b/../../..", ".."},
      {"/a/./b/", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPathAs(pathStyle::posix, c.in), c.want) << c.in;
}

TEST(Paths, SiblingTable) {
  struct {
    pathStyle style;
    std::string path, want;
  } cases[] = {
      {pathStyle::posix, "/opt/a/../brackwen/BrackwenMonitorSetup", "/opt/brackwen/BrackwenMonitor"},
      {pathStyle::posix, "/opt/Überwachung 監視/BrackwenMonitorSetup", "/opt/Überwachung 監視/BrackwenMonitor"},
      {pathStyle::posix, "/BrackwenMonitorSetup", "/BrackwenMonitor"},
      {pathStyle::posix, "BrackwenMonitorSetup", "BrackwenMonitor"},
      {pathStyle::windows, "C:\\Program Files\\Überwachung\\BrackwenMonitorSetup.exe",
       "C:\\Program Files\\Überwachung\\BrackwenMonitor"},
      {pathStyle::windows, "C:/a/./b/../BrackwenMonitorSetup.exe", "C:\\a\\BrackwenMonitor"},
      {pathStyle::windows, "C:\\BrackwenMonitorSetup.exe", "C:\\BrackwenMonitor"},
      {pathStyle::windows, "C:BrackwenMonitorSetup.exe", "C:BrackwenMonitor"},
      {pathStyle::windows, "\\\\host\\share\\BrackwenMonitorSetup.exe", "\\\\host\\share\\BrackwenMonitor"},
  };
  for (const auto& c : cases) EXPECT_EQ(siblingPathAs(c.style, c.path, "BrackwenMonitor"), c.want) << c.path;
}

}  // namespace
}  // namespace brackwen
