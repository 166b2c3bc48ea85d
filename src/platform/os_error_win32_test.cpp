// Windows error values and their texts.
#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "platform/win32.h"

namespace brackwen {
namespace {

TEST(Win32Error, TextsAndCodes) {
  error missing = osError(ERROR_FILE_NOT_FOUND, "open C:\\x");
  EXPECT_TRUE(missing.Message.starts_with("open C:\\x: ")) << missing.Message;
  EXPECT_GT(missing.Message.size(), 12u);
  EXPECT_FALSE(missing.Message.ends_with("\n") || missing.Message.ends_with("\r")) << missing.Message;
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH}) {
    EXPECT_TRUE(isNotExist(wrapError("context", osError(code)))) << code;
  }
  EXPECT_FALSE(isNotExist(osError(ERROR_ACCESS_DENIED)));
  // A code without a system message.
  EXPECT_EQ(osErrorText(0x2000FFFF), "winapi error #536936447");
}

}  // namespace
}  // namespace brackwen
