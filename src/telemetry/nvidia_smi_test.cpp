#include "telemetry/nvidia_smi.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::setEnv;

// The stand-in nvidia-smi first on PATH; every setting of it restored after.
struct fakeSMI : ::testing::Test {
  testing::envGuard Guard{{"PATH", "FAKE_SMI_SCRIPT", "FAKE_SMI_FIXTURE", "FAKE_SMI_EXIT", "FAKE_SMI_HANG",
                           "FAKE_SMI_ARGS_FILE", "FAKE_SMI_STDERR", "FAKE_SMI_SIMULATE"}};
  testing::tempHome Home;

  fakeSMI() {
    for (const auto& [name, value] : Guard.Saved) {
      if (name != "PATH") setEnv(name, std::nullopt);
    }
    setEnv("PATH", testing::fakeSMIDir().string() + testing::pathListSeparator + getEnv("PATH").value_or(""));
  }

  void script(const std::string& lines) { setEnv("FAKE_SMI_SCRIPT", lines); }

  std::string failure(std::chrono::milliseconds bound = 10s) {
    auto got = readGPUsWithin(bound);
    if (got) return "succeeded with " + std::to_string(got->size()) + " reading(s)";
    return errorText(got.error());
  }
};

TEST_F(fakeSMI, FindsTheToolOnThePath) {
  EXPECT_EQ(nvidiaSMIPath(), (testing::fakeSMIDir() / testing::programName("nvidia-smi")).string());
}

TEST_F(fakeSMI, ReadsAFixtureWithExactlyTheQueryArguments) {
  fs::path fixture = Home.Root / "smi.csv";
  testing::writeFile(fixture,
                     "GPU-1111, NVIDIA GeForce RTX 4090, 24564, 1200, 35, 51, 120.50\r\n"
                     "GPU-2222, NVIDIA GeForce RTX 3080, 10240, 0, [N/A]x, , N/A\r\n"
                     "GPU-3333, NVIDIA GeForce RTX 3080, 10240, 0, N/A, , n/a\r\n");
  fs::path argsFile = Home.Root / "args";
  setEnv("FAKE_SMI_FIXTURE", fixture.string());
  setEnv("FAKE_SMI_ARGS_FILE", argsFile.string());
  EXPECT_EQ(failure(), "invalid NVIDIA telemetry value \"[N/A]x\"");

  testing::writeFile(fixture,
                     "GPU-1111, NVIDIA GeForce RTX 4090, 24564, 1200, 35, 51, 120.50\r\n"
                     "GPU-3333, NVIDIA GeForce RTX 3080, 10240, 0, N/A, , n/a\r\n");
  fs::remove(argsFile);
  auto got = readGPUs();
  ASSERT_TRUE(got) << errorText(got.error());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].UUID, "GPU-1111");
  EXPECT_EQ((*got)[0].PowerWatts, 120.5);
  EXPECT_EQ((*got)[1].Name, "NVIDIA GeForce RTX 3080");
  EXPECT_FALSE((*got)[1].UtilizationPercent);
  EXPECT_EQ(testing::readFile(argsFile),
            "--query-gpu=uuid,name,memory.total,memory.used,utilization.gpu,temperature.gpu,power.draw\n"
            "--format=csv,noheader,nounits\n");
}

TEST_F(fakeSMI, OutcomesOfTheRun) {
  const std::string row = "GPU-1, RTX, 100, 10, 5, 40, 80\\n";
  struct {
    const char* Name;
    std::string Script;
    std::string Want;
  } cases[] = {
      {"status 0 and nothing printed", "exit 0", "NVIDIA reported no GPUs"},
      {"warning on stderr is skipped", "err WARNING: infoROM is corrupted\\n\nout " + row,
       "succeeded with 1 reading(s)"},
      {"warning with a quote on stderr", "err WARNING: \"0000:01:00.0\" is lost\\n\nout " + row,
       "NVIDIA telemetry output could not be read: parse error on line 1, column 10: bare \" in non-quoted field"},
      {"non-zero status without output", "exit 9", "NVIDIA telemetry query failed: "},
      {"non-zero status with output, both streams in order",
       "out " + row + "\nerr \\n  Unable to determine the device handle\\n\nout tail \\n\nexit 15",
       // The output is outside text: its line breaks are escaped, so the message stays one line.
       "NVIDIA telemetry query failed: GPU-1, RTX, 100, 10, 5, 40, 80\\n\\n  Unable to determine the device "
       "handle\\ntail"},
  };
  for (const auto& c : cases) {
    script(c.Script);
    EXPECT_EQ(failure(), c.Want) << c.Name;
  }
}

TEST_F(fakeSMI, AToolThatHangsIsStoppedAtTheBound) {
  setEnv("FAKE_SMI_HANG", "1");
  setEnv("FAKE_SMI_STDERR", "waking the GPU\n");
  EXPECT_EQ(failure(300ms), "NVIDIA telemetry query failed: nvidia-smi did not finish within 300 milliseconds");
  EXPECT_EQ(failure(1s), "NVIDIA telemetry query failed: nvidia-smi did not finish within 1 second");
}

TEST_F(fakeSMI, AFloodOfOutputIsCapped) {
  script("flood 20000000\nhang");
  EXPECT_EQ(failure(), "NVIDIA telemetry query failed: nvidia-smi printed more than 16 MiB");
}

TEST_F(fakeSMI, AToolInTheWorkingFolderIsNotFound) {
  // The stand-in, reachable only through the working folder.
  fs::path here = Home.Root / "cwd";
  fs::create_directories(here / "bin");
  std::string program = testing::programName("nvidia-smi");
  fs::copy_file(testing::fakeSMIDir() / program, here / program);
  fs::copy_file(testing::fakeSMIDir() / program, here / "bin" / program);
  fs::path saved = fs::current_path();
  fs::current_path(here);
  const char sep = testing::pathListSeparator;
  setEnv("PATH", std::string() + sep + "." + sep + "bin" + sep + "./bin");
  std::string path = nvidiaSMIPath();
  std::string got = failure();
  fs::current_path(saved);
  EXPECT_EQ(path, "");
  EXPECT_EQ(got, "nvidia-smi was not found; install the NVIDIA driver before pairing this rig");
}

}  // namespace
}  // namespace brackwen
