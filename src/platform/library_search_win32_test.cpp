// Where the process loads libraries from, once the executables' first call ran.
// The change holds for the rest of the process: the suite runs alone in its own.
#include <gtest/gtest.h>

#include "platform/library_search.h"
#include "platform/win32.h"

namespace brackwen {
namespace {

TEST(Win32LibrarySearch, OnlyTheSystemFolderServesLoadsByName) {
  // The probe library lies beside this program, where a load by name finds it at first.
  HMODULE beside = ::LoadLibraryW(L"brackwen-probe.dll");
  ASSERT_NE(beside, nullptr) << "brackwen-probe.dll beside the tests: " << windowsMessage(::GetLastError());
  ASSERT_TRUE(::FreeLibrary(beside));
  ASSERT_EQ(::GetModuleHandleW(L"brackwen-probe.dll"), nullptr);

  loadLibrariesFromSystemFolderOnly();
  EXPECT_EQ(::LoadLibraryW(L"brackwen-probe.dll"), nullptr);
  EXPECT_EQ(::GetLastError(), DWORD{ERROR_MOD_NOT_FOUND});
  EXPECT_EQ(::LoadLibraryExW(L"brackwen-probe.dll", nullptr, 0), nullptr);
  // The system's own libraries still load by name.
  HMODULE system = ::LoadLibraryW(L"winhttp.dll");
  EXPECT_NE(system, nullptr) << windowsMessage(::GetLastError());
  if (system != nullptr) ::FreeLibrary(system);
}

}  // namespace
}  // namespace brackwen
