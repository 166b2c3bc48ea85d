/*
 * Table tests for the lexical path functions: each case gives a style, the input and the exact
 * expected output, so both path styles are checked on any machine, including UTF-8 names, ".." at
 * a root, and the Windows share and device prefixes.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

// Joining cleans the result: "rel" and "../../a" first give "rel/../../a", where the first ".."
// cancels "rel" and the second is kept, so the result is "../a"; on posix a backslash is an
// ordinary byte, so "a\b" stays one element.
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

// Cleaning alone on posix: "a/b/../../.." cancels both elements and keeps the third "..", and an
// empty or fully cancelled path gives ".".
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

// The parent is cleaned along with the join, so "/opt/a/../brackwen/BrackwenMonitorSetup" becomes
// "/opt/brackwen/BrackwenMonitor"; a drive-relative "C:BrackwenMonitorSetup.exe" keeps its drive
// and gets no separator.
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
      {pathStyle::windows, "\\\\?\\C:\\a\\..\\BrackwenMonitorSetup.exe", "\\\\?\\C:\\BrackwenMonitor"},
  };
  for (const auto& c : cases) EXPECT_EQ(siblingPathAs(c.style, c.path, "BrackwenMonitor"), c.want) << c.path;
}

// The root that the Windows callers keep when making parent folders, and
// whether a path names no place relative to the working directory or the
// current drive.
TEST(Paths, WindowsRootTable) {
  // For "\\host\\dir" the empty share stops the second search at 7, so Volume is 7 and the
  // separator there makes it rooted; "\\?\UNC\host\share" likewise stops after the "UNC" element,
  // giving 7.
  struct {
    std::string path;
    std::size_t volume;
    bool twoSeparators, rooted, absolute;
  } cases[] = {
      {"", 0, false, false, false},
      {"dir\\x", 0, false, false, false},
      {"\\dir", 0, false, true, false},
      {"/dir", 0, false, true, false},
      {"C:", 2, false, false, false},
      {"C:dir", 2, false, false, false},
      {"C:\\dir", 2, false, true, true},
      {"c:/dir", 2, false, true, true},
      {"1:\\dir", 2, false, true, true},  // Windows reads any character before the colon as a drive
      {"\\\\host\\share\\dir", 12, true, true, true},
      {"//host/share/dir", 12, true, true, true},
      {"\\\\host\\share", 12, true, false, true},
      {"\\\\host\\", 7, true, false, true},
      {"\\\\host", 6, true, false, true},
      {"\\\\", 2, true, false, true},
      {"\\\\host\\\\dir", 7, true, true, true},
      {"\\\\?\\C:\\dir", 6, true, true, true},
      {"\\\\?\\UNC\\host\\share", 7, true, true, true},
      {"\\\\.\\pipe\\name", 8, true, true, true},
  };
  // absolute() is checked too: "\dir" is rooted but not absolute since it has no drive, while
  // every two-separator form is absolute, even "\\" with no host.
  for (const auto& c : cases) {
    windowsRoot root = windowsRootOf(c.path);
    EXPECT_EQ(root.Volume, c.volume) << c.path;
    EXPECT_EQ(root.TwoSeparators, c.twoSeparators) << c.path;
    EXPECT_EQ(root.Rooted, c.rooted) << c.path;
    EXPECT_EQ(root.absolute(), c.absolute) << c.path;
  }
}

}  // namespace
}  // namespace brackwen
