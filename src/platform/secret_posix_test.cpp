/*
 * Tests of the POSIX token protection through the public protect and unprotect. Each test first
 * makes a tempHome, whose DataHome and Root fields locate where the key folder is expected. The
 * tests check the sealed blob's layout, where the key file lands and its modes, that an existing
 * key is reused and never rewritten, and the exact error text for each refusal.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os_error.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::setEnv;
using testing::tempHome;
using testing::writeFile;

// Both prefixes carry the word Windows even here, because the POSIX protect and unprotect wrap
// every inner error with these texts; the checks compare whole strings.
constexpr std::string_view unprotectFailed = "Windows token unprotection failed: ";
constexpr std::string_view protectFailed = "Windows token protection failed: ";

// This matches keyFolder plus keyPath when $XDG_DATA_HOME points at DataHome.
fs::path keyFile(const tempHome& home) { return home.DataHome / "BrackwenMonitor" / "token.key"; }

unsigned modeOf(const fs::path& path) {
  struct stat st;
  // lstat, not stat, so a symbolic link reports its own mode rather than its target's.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Secret, RoundTrip) {
  tempHome home;
  for (std::string token :
       {std::string("a"), std::string("bearer-7f3a9c"), std::string(5000, 'x'), std::string("\0\xff\x01 binary", 10)}) {
    auto blob = protect(token);
    ASSERT_TRUE(blob) << errorText(blob.error());
    // The blob is the version byte, the 24-byte nonce, the token and the 16-byte tag, so the
    // one-byte token "a" gives 1 + 24 + 1 + 16 = 42 bytes.
    EXPECT_EQ(blob->size(), 1 + 24 + token.size() + 16);
    EXPECT_EQ((*blob)[0], '\x01');
    // A one-byte token may turn up among the random bytes by chance.
    if (token.size() >= 8) {
      EXPECT_EQ(blob->find(token), std::string::npos);
    }
    auto plain = unprotect(*blob);
    ASSERT_TRUE(plain) << errorText(plain.error());
    EXPECT_EQ(*plain, token);
  }
  // A fresh nonce each time.
  EXPECT_NE(protect("same").value(), protect("same").value());
}

TEST(Secret, EmptyInputTouchesNoKey) {
  tempHome home;
  // Empty input returns before libsodium or the key is touched, so no data folder may appear.
  EXPECT_EQ(protect("").value(), "");
  EXPECT_EQ(unprotect("").value(), "");
  EXPECT_FALSE(fs::exists(home.DataHome));
}

TEST(Secret, KeyFileIsPrivateAndNeverRewritten) {
  tempHome home;
  auto blob = protect("token").value();
  EXPECT_EQ(modeOf(keyFile(home).parent_path()), 0700u);
  EXPECT_EQ(modeOf(keyFile(home)), 0600u);
  std::string key = readFile(keyFile(home));
  // The file holds exactly keySize raw bytes, here 32, and no token text.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find("token"), std::string::npos);
  // A second protect loads the existing key, so the file's bytes must not change.
  protect("other").value();
  EXPECT_EQ(readFile(keyFile(home)), key);
  // Nothing but the key is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile(home).parent_path()), fs::directory_iterator()), 1);
}

TEST(Secret, FallsBackToHomeWithoutXDGDataHome) {
  tempHome home;
  // With $XDG_DATA_HOME unset, the key goes under $HOME/.local/share, which is Root here.
  setEnv("XDG_DATA_HOME", std::nullopt);
  auto blob = protect("token").value();
  EXPECT_TRUE(fs::is_regular_file(home.Root / ".local/share/BrackwenMonitor/token.key"));
  EXPECT_EQ(unprotect(blob).value(), "token");
}

// The key folder follows the XDG rule of every Linux folder: an empty or
// relative $XDG_DATA_HOME is ignored.
TEST(Secret, KeyFolderIgnoresARelativeXDGDataHome) {
  tempHome home;
  setEnv("XDG_DATA_HOME", "relative");
  auto blob = protect("token").value();
  EXPECT_TRUE(fs::is_regular_file(home.Root / ".local/share/BrackwenMonitor/token.key"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));

  // An empty $XDG_DATA_HOME with no $HOME leaves keyFolder nothing to use, so unprotect fails
  // before any key is read.
  setEnv("XDG_DATA_HOME", "");
  setEnv("HOME", std::nullopt);
  auto none = unprotect(blob);
  ASSERT_FALSE(none);
  EXPECT_EQ(errorText(none.error()), std::string(unprotectFailed) + "neither $XDG_DATA_HOME nor $HOME is defined");
}

TEST(Secret, ExistingKeyIsUsed) {
  tempHome home;
  fs::create_directories(keyFile(home).parent_path());
  std::string key(32, 'k');
  writeFile(keyFile(home), key);
  // loadKey refuses any group or other permission bit, so the hand-made 32-byte key is narrowed to
  // 0600 before use.
  fs::permissions(keyFile(home), fs::perms::owner_read | fs::perms::owner_write);
  auto blob = protect("token").value();
  EXPECT_EQ(readFile(keyFile(home)), key);
  EXPECT_EQ(unprotect(blob).value(), "token");
}

TEST(Secret, AnotherUsersKeyFails) {
  tempHome home;
  auto blob = protect("token").value();
  tempHome other;  // another user: another data folder with a key of its own
  protect("theirs").value();
  auto plain = unprotect(blob);
  ASSERT_FALSE(plain);
  EXPECT_EQ(errorText(plain.error()),
            std::string(unprotectFailed) + "protected token was made with another user's key or is damaged");
}

TEST(Secret, MissingKeyFailsAndCreatesNone) {
  tempHome home;
  auto blob = protect("token").value();
  tempHome other;
  // unprotect calls getKey without create, so the missing key's not-exist error passes through,
  // still recognised by isNotExist after wrapping, and no folder is made.
  auto plain = unprotect(blob);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(errorText(plain.error()).starts_with(unprotectFailed)) << errorText(plain.error());
  EXPECT_TRUE(isNotExist(plain.error()));
  EXPECT_FALSE(fs::exists(other.DataHome));
}

TEST(Secret, DamagedBytesFail) {
  tempHome home;
  const std::string blob = protect("bearer-token").value();
  struct damage {
    const char* Name;
    std::string Blob;
    std::string Inner;
  };
  // Flipping bit 0x40 of one byte gives a blob that still has the right length.
  auto flipped = [&](std::size_t at) {
    std::string b = blob;
    b[at] = static_cast<char>(b[at] ^ 0x40);
    return b;
  };
  const std::string mismatch = "protected token was made with another user's key or is damaged";
  // Byte 5 lies in the nonce and byte 27 in the ciphertext. Blobs one byte shorter or longer still
  // pass the length check and fail authentication. Forty bytes is under the 41-byte minimum, and
  // plain text fails first on its leading 'b', byte 98, read as the version.
  const damage cases[] = {
      {"nonce", flipped(5), mismatch},
      {"ciphertext", flipped(1 + 24 + 2), mismatch},
      {"tag", flipped(blob.size() - 1), mismatch},
      {"cut short", blob.substr(0, blob.size() - 1), mismatch},
      {"extra byte", blob + "x", mismatch},
      {"header only", blob.substr(0, 1 + 24 + 15), "protected token is too short (40 bytes)"},
      {"version 2", "\x02" + blob.substr(1), "protected token has unknown format version 2"},
      {"plain text", "bearer-token", "protected token has unknown format version 98"},
  };
  for (const auto& c : cases) {
    auto plain = unprotect(c.Blob);
    ASSERT_FALSE(plain) << c.Name;
    EXPECT_EQ(errorText(plain.error()), std::string(unprotectFailed) + c.Inner) << c.Name;
  }
}

TEST(Secret, UnsafeKeyFilesAreRefused) {
  struct unsafeKey {
    const char* Name;
    void (*Spoil)(const fs::path& key);
    std::string Inner;  // the text after the key's path
  };
  const unsafeKey cases[] = {
      {"group readable",
       [](const fs::path& key) { fs::permissions(key, fs::perms::group_read, fs::perm_options::add); },
       " is open to other users (mode 0640)"},
      {"world writable",
       [](const fs::path& key) { fs::permissions(key, fs::perms::others_write, fs::perm_options::add); },
       " is open to other users (mode 0602)"},
      {"symbolic link",
       [](const fs::path& key) {
         fs::rename(key, key.parent_path() / "real.key");
         fs::create_symlink("real.key", key);
       },
       " is a symbolic link"},
      {"too short", [](const fs::path& key) { fs::resize_file(key, 31); }, " holds 31 bytes, not 32"},
      {"folder",
       [](const fs::path& key) {
         // A directory left where the key file was must be refused, not replaced by a new key.
         fs::remove(key);
         fs::create_directory(key);
       },
       " is not a regular file"},
  };
  for (const auto& c : cases) {
    tempHome home;
    // A working key is made first and then spoiled. protect fails with the same text because
    // getKey creates a key only when the error is not-exist.
    auto blob = protect("token").value();
    c.Spoil(keyFile(home));
    const std::string want = "token key " + keyFile(home).string() + c.Inner;
    auto plain = unprotect(blob);
    ASSERT_FALSE(plain) << c.Name;
    EXPECT_EQ(errorText(plain.error()), std::string(unprotectFailed) + want) << c.Name;
    // Protecting does not replace a key that it cannot use.
    auto again = protect("token");
    ASSERT_FALSE(again) << c.Name;
    EXPECT_EQ(errorText(again.error()), std::string(protectFailed) + want) << c.Name;
  }
}

TEST(Secret, KeyOfAnotherOwnerIsRefused) {
  // Handing the file to another owner with chown needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the key to another user";
  tempHome home;
  auto blob = protect("token").value();
  ASSERT_EQ(::chown(keyFile(home).c_str(), 4242, 4242), 0);
  auto plain = unprotect(blob);
  ASSERT_FALSE(plain);
  EXPECT_EQ(errorText(plain.error()),
            std::string(unprotectFailed) + "token key " + keyFile(home).string() + " belongs to another user");
}

}  // namespace
}  // namespace brackwen
