// Token protection with the Data Protection API, for the current user.
#include <gtest/gtest.h>

#include <string>

#include "platform/secret.h"

namespace brackwen {
namespace {

TEST(Win32Secret, ProtectsForTheCurrentUser) {
  const std::string token = "brk_live_0123456789abcdef\xc3\xa9";
  auto protectedBytes = protect(token);
  ASSERT_TRUE(protectedBytes) << errorText(protectedBytes.error());
  EXPECT_EQ(protectedBytes->find(token), std::string::npos);
  auto plain = unprotect(*protectedBytes);
  ASSERT_TRUE(plain) << errorText(plain.error());
  EXPECT_EQ(*plain, token);

  EXPECT_EQ(protect("").value(), "");
  EXPECT_EQ(unprotect("").value(), "");

  // Damage in the sealed part (the encrypted token and its check at the end).
  std::string damaged = *protectedBytes;
  damaged[damaged.size() - 30] ^= 0x55;
  for (const std::string& bad : {damaged, std::string("not a protected form")}) {
    auto failed = unprotect(bad);
    ASSERT_FALSE(failed) << "size " << bad.size();
    EXPECT_TRUE(errorText(failed.error()).starts_with("Windows token unprotection failed: "))
        << errorText(failed.error());
    EXPECT_TRUE(failed.error().Inner && failed.error().Inner->Code) << "the Windows error code is carried";
  }
}

}  // namespace
}  // namespace brackwen
