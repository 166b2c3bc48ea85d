/*
 * Tests readWholeFile on every platform: a missing path gives a not-exist error that names the
 * path, a folder gives a different error, and a 100000-byte file containing a NUL byte comes back
 * byte for byte.
 */
#include "platform/files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

TEST(Files, ReadWholeFileTellsAMissingFile) {
  testing::tempHome home;
  auto missing = readWholeFile((home.Root / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_NE(errorText(missing.error()).find("none"), std::string::npos);

  auto folder = readWholeFile(home.Root.string());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(isNotExist(folder.error()));

  std::string big(100000, 'z');
  big[5] = '\0';
  testing::writeFile(home.Root / "big", big);
  EXPECT_EQ(readWholeFile((home.Root / "big").string()).value(), big);
}

}  // namespace
}  // namespace brackwen
