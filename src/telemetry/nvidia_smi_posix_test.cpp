// nvidia-smi where WSL puts it, /usr/lib/wsl/lib, which is often not on the
// search path. The stand-in is placed there inside a private mount namespace
// of a child process, so nothing outside it changes. Needs root.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "telemetry/nvidia_smi.h"
#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;

const std::string wslTool = "/usr/lib/wsl/lib/nvidia-smi";

// In the child: what it found and read, one line each; status 77 with the
// reason when the namespace cannot be made here.
[[noreturn]] void findInANamespace(const fs::path& scratch) {
  std::ofstream report(scratch / "report.txt", std::ios::binary);
  auto skip = [&](const std::string& step) {
    report << step << ": " << std::strerror(errno) << '\n';
    report.close();
    ::_exit(77);
  };
  if (::unshare(CLONE_NEWNS) != 0) skip("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("making the mounts private");
  // A tmpfs holds the stand-in; laid over /usr/lib, it adds wsl/lib/nvidia-smi
  // and leaves every other file of /usr/lib (the libraries too) in view.
  const fs::path layer = scratch / "layer";
  if (::mount("tmpfs", layer.c_str(), "tmpfs", 0, "size=64m") != 0) skip("mounting a tmpfs");
  fs::create_directories(layer / "upper" / "wsl" / "lib");
  fs::create_directories(layer / "work");
  fs::copy_file(testing::fakeSMIDir() / "nvidia-smi", layer / "upper" / "wsl" / "lib" / "nvidia-smi");
  const std::string options =
      "lowerdir=/usr/lib,upperdir=" + (layer / "upper").string() + ",workdir=" + (layer / "work").string();
  if (::mount("overlay", "/usr/lib", "overlay", 0, options.c_str()) != 0) skip("laying an overlay on /usr/lib");

  testing::setEnv("FAKE_SMI_SCRIPT", "out GPU-wsl, NVIDIA GeForce RTX 4070, 12282, 1024, 3, 41, 12.5\\n");
  for (const fs::path& path : {scratch / "empty", testing::fakeSMIDir()}) {
    testing::setEnv("PATH", path.string());
    report << nvidiaSMIPath() << '\n';
    auto got = readGPUs();
    report << (got ? (*got)[0].UUID : errorText(got.error())) << '\n';
  }
  report.close();
  ::_exit(0);
}

TEST(NvidiaSMIPath, FindsTheToolWhereWSLPutsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (a private mount namespace and mounts)";
  testing::envGuard guard{{"PATH", "FAKE_SMI_SCRIPT"}};
  testing::tempHome home;
  const fs::path scratch = home.Root / "wsl";
  fs::create_directories(scratch / "layer");
  fs::create_directories(scratch / "empty");
  const bool wslBefore = fs::exists("/usr/lib/wsl");

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) findInANamespace(scratch);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::string report = testing::readFile(scratch / "report.txt");
  ASSERT_TRUE(WIFEXITED(status)) << report;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here: " << report;
  ASSERT_EQ(WEXITSTATUS(status), 0) << report;
  auto lines = testing::splitLines(report);
  ASSERT_EQ(lines.size(), 4u) << report;
  // Only when the search path has none.
  EXPECT_EQ(lines[0], wslTool);
  EXPECT_EQ(lines[1], "GPU-wsl");
  EXPECT_EQ(lines[2], (testing::fakeSMIDir() / "nvidia-smi").string());
  EXPECT_EQ(lines[3], "GPU-wsl");
  // Nothing of it outside the namespace.
  EXPECT_EQ(fs::exists("/usr/lib/wsl"), wslBefore);
}

}  // namespace
}  // namespace brackwen
