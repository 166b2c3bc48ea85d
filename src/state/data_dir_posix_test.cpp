/*
 * Tests, on POSIX, where the data folder lands and that each call creates it private, with missing
 * parents. They also check that when the folder cannot be made, dataDirectory, configPath and
 * configureLogging all fail with the same error.
 */
#include "state/data_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "state/log.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, CreatesTheFolderAndMissingParents) {
  testing::tempHome home;
  // The empty last component leaves a trailing slash, and the joined path must still have a single
  // separator.
  testing::setEnv("XDG_CONFIG_HOME", (home.Root / "not" / "yet" / "").string());
  auto dir = dataDirectory();
  ASSERT_TRUE(dir) << errorText(dir.error());
  EXPECT_EQ(*dir, (home.Root / "not" / "yet" / "BrackwenMonitor").string());  // one separator
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the permission bits are compared: read, write and search for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Nothing is cached: a folder removed meanwhile comes back.
  fs::remove_all(home.Root / "not");
  auto config = configPath();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, *dir + "/config.json");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_FALSE(fs::exists(*config));
}

TEST(DataDir, FallsBackToHomeConfig) {
  testing::tempHome home;
  // With XDG_CONFIG_HOME unset, the folder is placed under .config in HOME.
  testing::setEnv("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(dataDirectory().value_or("error"), (home.Root / ".config" / "BrackwenMonitor").string());
}

TEST(DataDir, EveryOperationFailsWithoutAUsableFolder) {
  testing::tempHome home;
  fs::create_directories(home.ConfigHome);
  // A plain file with the folder's name makes creating the folder fail.
  testing::writeFile(home.ConfigHome / "BrackwenMonitor", "not a folder");
  std::string folder = (home.ConfigHome / "BrackwenMonitor").string();
  auto dir = dataDirectory();
  auto config = configPath();
  auto log = configureLogging();
  ASSERT_FALSE(dir);
  ASSERT_FALSE(config);
  ASSERT_FALSE(log);
  EXPECT_EQ(errorText(dir.error()), "mkdir " + folder + ": Not a directory");
  EXPECT_EQ(errorText(config.error()), errorText(dir.error()));
  EXPECT_EQ(errorText(log.error()), errorText(dir.error()));

  testing::setEnv("XDG_CONFIG_HOME", std::nullopt);
  testing::setEnv("HOME", std::nullopt);
  // With neither variable set there is no roaming folder at all, and configPath reports that.
  auto none = configPath();
  ASSERT_FALSE(none);
  EXPECT_EQ(errorText(none.error()), "neither $XDG_CONFIG_HOME nor $HOME is defined");
}

}  // namespace
}  // namespace brackwen
