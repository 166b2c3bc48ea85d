// The program lookup on Windows never takes a program from the working
// directory, where the Windows search order would.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/nvidia_paths.h"
#include "platform/process.h"
#include "platform/win32.h"
#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::setEnv;

std::string utf8(const fs::path& path) { return toUTF8(path.wstring()); }

TEST(Win32FindProgram, NeverFromTheWorkingDirectory) {
  testing::tempHome home;
  testing::envGuard guard({"PATH", "PATHEXT", "NoDefaultCurrentDirectoryInExePath"});
  fs::path here = home.Root / "cwd", bin = home.Root / "bin";
  fs::create_directories(here / "rel");
  fs::create_directories(bin);
  testing::writeFile(bin / "tool.exe", "");
  testing::writeFile(here / "rel" / "tool.exe", "");
  fs::path saved = fs::current_path();
  fs::current_path(here);
  setEnv("PATHEXT", ".com;.exe");
  const std::string abs = utf8(bin);

  struct {
    std::string Path;
    bool NoCurrentDirectory;
    bool InWorkingDirectory;  // a tool.exe in the working directory itself
    std::string Want;
  } cases[] = {
      {abs, false, false, abs + "\\tool.exe"},
      {abs, false, true, ""},  // the working directory comes first
      {abs, true, true, abs + "\\tool.exe"},
      {".;" + abs, true, true, ""},
      {"rel;" + abs, false, false, ""},
      {".\\rel;" + abs, false, false, ""},
      {"none;.\\none;" + abs, false, false, abs + "\\tool.exe"},
      {abs + ";rel;.", false, false, abs + "\\tool.exe"},
  };
  for (const auto& c : cases) {
    setEnv("PATH", c.Path);
    setEnv("NoDefaultCurrentDirectoryInExePath", c.NoCurrentDirectory ? std::optional<std::string>("1") : std::nullopt);
    if (c.InWorkingDirectory) {
      testing::writeFile(here / "tool.exe", "");
    } else {
      fs::remove(here / "tool.exe");
    }
    EXPECT_EQ(findProgram("tool"), c.Want)
        << "PATH=" << c.Path << " no-cwd=" << c.NoCurrentDirectory << " in-cwd=" << c.InWorkingDirectory;
  }
  fs::current_path(saved);
}

// A name with a separator is taken only as an absolute path: a drive and a
// root, or a "\\?\" form; never one relative to the working directory or to
// the current drive.
TEST(Win32FindProgram, NamesWithSeparatorsOnlyAsAbsolutePaths) {
  testing::tempHome home;
  fs::create_directories(home.Root / "bin");
  testing::writeFile(home.Root / "bin" / "tool.exe", "");
  fs::path saved = fs::current_path();
  fs::current_path(home.Root);
  const std::string abs = utf8(home.Root / "bin" / "tool.exe");
  ASSERT_EQ(abs[1], ':') << abs;
  const std::string forward = toUTF8((home.Root / "bin" / "tool.exe").generic_wstring());
  struct {
    std::string Name, Want;
  } cases[] = {
      {abs, abs},
      {forward, forward},
      {"\\\\?\\" + abs, "\\\\?\\" + abs},
      {abs.substr(2), ""},                       // rooted on the current drive
      {abs.substr(0, 2) + "bin\\tool.exe", ""},  // relative to the drive's working directory
      {"bin\\tool.exe", ""},
      {".\\bin\\tool.exe", ""},
      {"bin/tool.exe", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(findProgram(c.Name), c.Want) << c.Name;
  fs::current_path(saved);
}

// The driver's nvidia-smi is looked for in the system folder that Windows
// names, wherever Windows is installed (Wine's is "C:\windows\system32").
TEST(Win32FindProgram, NvidiaSmiFallbackIsInTheSystemFolder) {
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  auto paths = nvidiaSMIFallbackPaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], toUTF8(std::wstring_view(system, n)) + "\\nvidia-smi.exe");
  EXPECT_EQ(paths[1], "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvidia-smi.exe");
}

}  // namespace
}  // namespace brackwen
