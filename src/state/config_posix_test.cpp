/*
 * Tests, on POSIX, how saving and loading the configuration behave when the surroundings fail. The
 * cases are loose file permissions, a key that may not be used, a write past the file size limit,
 * a data folder that cannot be made and a token protected with another user's key. The save tests
 * write a valid configuration first, break something and then check that the file is left
 * unchanged.
 */
#include "state/config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "base/base64.h"
#include "platform/secret.h"
#include "service/server_url.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::tempHome;
using testing::writeFile;

fs::path configFile(const tempHome& home) { return home.dataFolder() / "config.json"; }

// value() assumes the text normalises; every URL used here does.
serviceURL serverURL(std::string_view text) { return normalizeServerURL(text).value(); }

TEST(Config, SavedFileIsOwnerOnly) {
  tempHome home;
  ASSERT_TRUE(saveConfig({"dev-1", "bearer-s3cret", serverURL("https://rigs.example/api/monitor"), "0.1.0", 60}));
  // Masking with perms::all keeps only the permission bits, which must be read and write for the
  // owner alone.
  EXPECT_EQ(fs::status(configFile(home)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Config, FailedProtectionWritesNothing) {
  tempHome home;
  monitorConfig config{"dev", "tok", serverURL("https://rigs.example/api"), "0.1.0", 60};
  ASSERT_TRUE(saveConfig(config));
  const std::string before = readFile(configFile(home));
  // A key open to other users is refused, so the token cannot be protected.
  fs::permissions(home.DataHome / "BrackwenMonitor/token.key", fs::perms::group_read, fs::perm_options::add);
  config.DeviceID = "other";
  auto saved = saveConfig(config);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(errorText(saved.error()).starts_with("Windows token protection failed: ")) << errorText(saved.error());
  // The refused save leaves the earlier file byte for byte.
  EXPECT_EQ(readFile(configFile(home)), before);
}

TEST(Config, FailedWriteKeepsTheOldFile) {
  tempHome home;
  monitorConfig config{"dev", "tok", serverURL("https://rigs.example/api"), "0.1.0", 60};
  ASSERT_TRUE(saveConfig(config));
  const std::string before = readFile(configFile(home));
  // A file size limit below the new content makes the write fail, even for root.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write past the limit raises SIGXFSZ, which would end the process; ignoring the signal makes
  // the write fail with EFBIG instead.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // A 100-character device id makes the new text far longer than the 16-byte limit.
  config.DeviceID = std::string(100, 'x');
  auto saved = saveConfig(config);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  // The limit and the handler are restored before any assertion, so a failed ASSERT cannot leave
  // them in force for later tests.
  ASSERT_FALSE(saved);
  EXPECT_TRUE(hasCode(saved.error(), EFBIG)) << errorText(saved.error());
  EXPECT_EQ(readFile(configFile(home)), before);
  // One entry left in the data folder shows that the failed replace left no partial file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.dataFolder()), fs::directory_iterator()), 1);
}

TEST(Config, DataFolderFailureIsReturned) {
  tempHome home;
  writeFile(home.Root / "file", "x");
  // With XDG_CONFIG_HOME pointing at a plain file the data folder cannot be created, which gives
  // ENOTDIR.
  testing::setEnv("XDG_CONFIG_HOME", (home.Root / "file").string());
  auto loaded = loadConfig();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(hasCode(loaded.error(), ENOTDIR)) << errorText(loaded.error());
  auto saved = saveConfig({"dev", "tok", serverURL("https://rigs.example/api"), "0.1.0", 60});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(hasCode(saved.error(), ENOTDIR)) << errorText(saved.error());
  EXPECT_FALSE(fs::exists(home.DataHome));  // nothing protected, no key made
}

TEST(Config, OtherUsersTokenFails) {
  tempHome home;
  ASSERT_TRUE(saveConfig({"dev", "tok", serverURL("https://rigs.example/api"), "0.1.0", 60}));
  // The same file read by another user, who has a key of their own.
  testing::setEnv("XDG_DATA_HOME", (home.Root / "other-user").string());
  // Protecting something creates the other key, so the load below fails on a wrong key rather than
  // a missing one.
  ASSERT_TRUE(protect("theirs"));
  auto loaded = loadConfig();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(errorText(loaded.error()),
            "Windows token unprotection failed: protected token was made with another user's key or is damaged");
}

}  // namespace
}  // namespace brackwen
