// Windows error values and their texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os_error.h"
#include "platform/win32.h"
#include "testing/testing.h"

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

// A library's own message table comes first, then the system's; trailing line
// breaks go. The probe library beside the tests carries a text for 12157 only.
TEST(Win32Error, TextsFromALibrarysOwnTable) {
  std::wstring probePath = (testing::binDir() / L"brackwen-probe.dll").wstring();
  HMODULE probe = ::LoadLibraryExW(probePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(probe, nullptr) << windowsMessage(::GetLastError());
  EXPECT_EQ(windowsMessage(12157, probe), "The probe library's text for 12157.");
  EXPECT_EQ(windowsMessage(ERROR_FILE_NOT_FOUND, probe), windowsMessage(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(windowsMessage(0x2000FFFF, probe), "winapi error #536936447");
  ::FreeLibrary(probe);
}

// WinHTTP's codes are looked up in winhttp.dll's table. Windows has texts for
// them there; Wine 8's winhttp.dll has no message table, so there every one
// falls back to its number.
TEST(Win32Error, WinHTTPCodesTakeWinHTTPsTexts) {
  HMODULE winhttp = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(winhttp, nullptr) << windowsMessage(::GetLastError());
  bool hasTexts = ::FindResourceW(winhttp, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(11)) != nullptr;  // RT_MESSAGETABLE
  ::FreeLibrary(winhttp);
  for (DWORD code : {12001, 12002, 12029, 12038, 12157, 12175}) {
    std::string text = osErrorText(code);
    EXPECT_FALSE(text.ends_with("\n") || text.ends_with("\r")) << code;
    if (hasTexts) {
      EXPECT_FALSE(text.starts_with("winapi error #")) << code << ": " << text;
    } else {
      EXPECT_EQ(text, "winapi error #" + std::to_string(code));
    }
  }
}

}  // namespace
}  // namespace brackwen
