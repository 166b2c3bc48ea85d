/*
 * Tests the POSIX file helpers makeDirectories, replaceFile, openAppend with appendFile, and
 * roamingFolder, each inside a temporary home from testing::tempHome. The checks cover contents,
 * owner-only permission bits (0700 for folders, 0600 for files), error texts and codes, and that
 * no stray entries are left in the folder. The full-disk case mounts a small tmpfs and is skipped
 * where mounting is refused.
 */
#include "platform/files.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type, so a directory whose st_mode is 040700 compares equal to 0700.
  return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // The order of directory_iterator is unspecified, so sorting keeps comparisons with an expected
  // list stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Files, MakeDirectoriesCreatesParentsOwnerOnly) {
  testing::tempHome home;
  fs::path deep = home.Root / "a" / "b" / "c";
  // The trailing slash checks that a path ending in a separator still creates every level.
  ASSERT_TRUE(makeDirectories(deep.string() + "/"));
  for (const fs::path& dir : {home.Root / "a", home.Root / "a" / "b", deep}) EXPECT_EQ(modeOf(dir), 0700u) << dir;
  EXPECT_TRUE(makeDirectories(deep.string()));  // an existing folder is success
}

TEST(Files, MakeDirectoriesFailsOnAFileInTheWay) {
  testing::tempHome home;
  testing::writeFile(home.Root / "file", "x");
  // The error names the file that stands in the way.
  std::string want = "mkdir " + (home.Root / "file").string() + ": Not a directory";
  // Both the file itself and a path beneath it must fail with the same message, which names the
  // blocking file rather than the requested path.
  for (const fs::path& path : {home.Root / "file", home.Root / "file" / "sub"}) {
    auto made = makeDirectories(path.string());
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(errorText(made.error()), want);
    EXPECT_TRUE(hasCode(made.error(), ENOTDIR));
  }
}

TEST(Files, ReplaceFileSwapsTheWholeContent) {
  testing::tempHome home;
  fs::path path = home.Root / "config.json";
  testing::writeFile(path, "old content that is longer");
  ASSERT_TRUE(replaceFile(path.string(), "new"));
  EXPECT_EQ(testing::readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0600u);
  // Only config.json remains, so no temporary from the replace is left beside it.
  EXPECT_EQ(namesIn(home.Root), (std::vector<std::string>{"config.json"}));

  fs::path fresh = home.Root / "fresh";
  // Empty content still creates the file, with size zero.
  ASSERT_TRUE(replaceFile(fresh.string(), ""));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);
}

TEST(Files, FailedReplaceKeepsTheOldFileAndLeavesNothingBehind) {
  testing::tempHome home;
  fs::path path = home.Root / "config.json";
  testing::writeFile(path, "old");

  // A file size limit makes the write fail part way, even for root.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ turns an over-limit write into an EFBIG error instead of ending the process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // A 4096-byte limit is below the 10000 bytes written, so the write stops part way.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto replaced = replaceFile(path.string(), std::string(10000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(replaced);
  EXPECT_TRUE(hasCode(replaced.error(), EFBIG)) << errorText(replaced.error());
  EXPECT_EQ(testing::readFile(path), "old");
  EXPECT_EQ(namesIn(home.Root), (std::vector<std::string>{"config.json"}));

  // A target that is a folder cannot be replaced; the temporary goes away.
  fs::create_directory(home.Root / "folder");
  testing::writeFile(home.Root / "folder" / "inside", "kept");
  ASSERT_FALSE(replaceFile((home.Root / "folder").string(), "x"));
  // The folder and its file survive the failed replace, and no temporary remains next to them.
  EXPECT_EQ(namesIn(home.Root), (std::vector<std::string>{"config.json", "folder"}));

  auto missingDir = replaceFile((home.Root / "none" / "config.json").string(), "x");
  ASSERT_FALSE(missingDir);
  EXPECT_TRUE(isNotExist(missingDir.error()));
}

TEST(Files, AppendKeepsContentAndCreatesOwnerOnly) {
  testing::tempHome home;
  fs::path existing = home.Root / "existing.log";
  testing::writeFile(existing, "first\n");
  {
    auto file = openAppend(existing.string());
    ASSERT_TRUE(file);
    // Two owners of the same file both land at the end.
    auto other = openAppend(existing.string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(file->write("second\n"));
    ASSERT_TRUE(other->write("third\n"));
    ASSERT_TRUE(file->write("fourth\n"));
    // After the move the source reports closed and the target owns the open file.
    appendFile moved = std::move(*file);
    EXPECT_FALSE(file->isOpen());
    EXPECT_TRUE(moved.isOpen());
    moved.close();
    // A write after close fails and adds nothing, which is why "lost" is absent from the expected
    // content.
    EXPECT_FALSE(moved.write("lost\n"));
  }
  EXPECT_EQ(testing::readFile(existing), "first\nsecond\nthird\nfourth\n");

  fs::path fresh = home.Root / "fresh.log";
  ASSERT_TRUE(openAppend(fresh.string()));
  EXPECT_EQ(modeOf(fresh), 0600u);

  auto missingDir = openAppend((home.Root / "none" / "x.log").string());
  ASSERT_FALSE(missingDir);
  EXPECT_TRUE(isNotExist(missingDir.error()));
  EXPECT_NE(errorText(missingDir.error()).find("x.log"), std::string::npos);
}

// A file system that runs full while lines are appended, and then frees:
// every line lands whole or not at all, so the lines after the stretch
// start on a line of their own.
TEST(Files, AppendOnAFullDiskWritesWholeLinesOrNone) {
  testing::tempHome home;
  fs::path disk = home.Root / "disk";
  fs::create_directories(disk);
  // Mounting needs privileges, and the 64k size makes the disk fill after a few writes.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the full-disk case is not run";
  }
  struct unmount {
    fs::path Path;
    // The destructor runs on every exit from the test, including a failed ASSERT, so the mount
    // never outlives it.
    ~unmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmountAtEnd{disk};
  auto log = openAppend((disk / "monitor.log").string());
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->write("first line\n"));
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    std::string block(512, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  // Lines longer than the room left in the log's last page.
  const std::string line = std::string(700, 'x') + "\n";
  int failed = 0;
  // Twelve lines of 701 bytes cannot all fit on the full disk, so at least one write must fail.
  for (int i = 0; i < 12; ++i) {
    if (auto written = log->write(line); !written) {
      ++failed;
      EXPECT_NE(errorText(written.error()).find("No space left on device"), std::string::npos);
    }
  }
  EXPECT_GT(failed, 0);
  fs::remove(disk / "filler");
  ASSERT_TRUE(log->write("after\n"));
  auto lines = testing::splitLines(testing::readFile(disk / "monitor.log"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "first line");
  EXPECT_EQ(lines.back(), "after");
  // Every line between the first and the last must be the whole 700-character line; a partly
  // written line would show up here as a short or merged entry.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i] + "\n", line) << "line " << i;
}

TEST(Files, RoamingFolderTable) {
  struct {
    std::optional<std::string> config, home;
    std::string want;  // empty: an error
  } cases[] = {
      {"/x/config", "/h", "/x/config"}, {std::nullopt, "/h", "/h/.config"}, {"", "/h/", "/h/.config"},
      {"relative", "/h", "/h/.config"}, {std::nullopt, std::nullopt, ""},   {"", "", ""},
      {"relative", std::nullopt, ""},
  };
  testing::tempHome home;  // restores both variables afterwards
  // The table shows that XDG_CONFIG_HOME is used only when it is absolute; otherwise the result is
  // HOME plus "/.config", with a trailing slash not doubled ("/h/" gives "/h/.config"), and an
  // empty or unset HOME is an error.
  for (const auto& c : cases) {
    testing::setEnv("XDG_CONFIG_HOME", c.config);
    testing::setEnv("HOME", c.home);
    auto got = roamingFolder();
    if (c.want.empty()) {
      // The streamed *got is evaluated only when the assertion fails, that is, when a value came
      // back.
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(errorText(got.error()), "neither $XDG_CONFIG_HOME nor $HOME is defined");
    } else {
      // value_or lets an unexpected error appear as the text "error" in the failure message.
      EXPECT_EQ(got.value_or("error"), c.want);
    }
  }
}

}  // namespace
}  // namespace brackwen
