/*
 * Runs nvidia-smi lookup and reading end to end against a scripted nvidia-smi from
 * testing::fakeSMIDir, which the fakeSMI fixture puts first on PATH. FAKE_SMI_SCRIPT holds one
 * command per line, used here as out, err, exit, hang, flood, args and replay, and the tool
 * follows them in order. Each test sets a script, calls readGPUsWithin or readGPUs, and compares
 * the error text or the readings. Together they cover the exact query arguments, every outcome of
 * a run, the time bound, the output cap, replayed real outputs, and that relative PATH entries are
 * not searched.
 */
#include "telemetry/nvidia_smi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::setEnv;

// The stand-in nvidia-smi first on PATH; every setting of it restored after.
struct fakeSMI : ::testing::Test {
  // Saves PATH and FAKE_SMI_SCRIPT and restores them when the fixture is destroyed.
  testing::envGuard Guard{{"PATH", "FAKE_SMI_SCRIPT"}};
  testing::tempHome Home;

  fakeSMI() {
    for (const auto& [name, value] : Guard.Saved) {
      // Clears FAKE_SMI_SCRIPT, so no script set outside the test reaches the tool.
      if (name != "PATH") setEnv(name, std::nullopt);
    }
    // Prepending keeps the rest of PATH while making findProgram reach the scripted tool first; an
    // unset PATH counts as empty.
    setEnv("PATH", testing::fakeSMIDir().string() + testing::pathListSeparator + getEnv("PATH").value_or(""));
  }

  // Commands are separated by real line breaks; a backslash-n written inside a command becomes a
  // line break in what the tool prints.
  void script(const std::string& lines) { setEnv("FAKE_SMI_SCRIPT", lines); }

  // Success is also turned into text, so one EXPECT_EQ covers every outcome; the 10 s default
  // bound leaves room for a slow start.
  std::string failure(std::chrono::milliseconds bound = 10s) {
    auto got = readGPUsWithin(bound);
    if (got) return "succeeded with " + std::to_string(got->size()) + " reading(s)";
    return errorText(got.error());
  }
};

TEST_F(fakeSMI, FindsTheToolOnThePath) {
  // programName gives the file name of the program on this platform.
  EXPECT_EQ(nvidiaSMIPath(), (testing::fakeSMIDir() / testing::programName("nvidia-smi")).string());
}

TEST_F(fakeSMI, ReadsAFixtureWithExactlyTheQueryArguments) {
  fs::path fixture = Home.Root / "smi.csv";
  testing::writeFile(fixture,
                     "GPU-1111, NVIDIA GeForce RTX 4090, 24564, 1200, 35, 51, 120.50\r\n"
                     "GPU-2222, NVIDIA GeForce RTX 3080, 10240, 0, [N/A]x, , N/A\r\n"
                     "GPU-3333, NVIDIA GeForce RTX 3080, 10240, 0, N/A, , n/a\r\n");
  fs::path argsFile = Home.Root / "args";
  // args writes each argument on its own line to argsFile, and replay 0 prints the fixture and
  // exits with status 0. The "[N/A]x" row fails the whole read even though the row after it is
  // good.
  script("args " + argsFile.string() + "\nreplay 0 " + fixture.string());
  EXPECT_EQ(failure(), "invalid NVIDIA telemetry value \"[N/A]x\"");

  testing::writeFile(fixture,
                     "GPU-1111, NVIDIA GeForce RTX 4090, 24564, 1200, 35, 51, 120.50\r\n"
                     "GPU-3333, NVIDIA GeForce RTX 3080, 10240, 0, N/A, , n/a\r\n");
  // Removed so that the file checked at the end comes only from the readGPUs run.
  fs::remove(argsFile);
  auto got = readGPUs();
  ASSERT_TRUE(got) << errorText(got.error());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].UUID, "GPU-1111");
  // "120.50" reads as 120.5, and the CRLF line ends are accepted.
  EXPECT_EQ((*got)[0].PowerWatts, 120.5);
  EXPECT_EQ((*got)[1].Name, "NVIDIA GeForce RTX 3080");
  EXPECT_FALSE((*got)[1].UtilizationPercent);
  EXPECT_EQ(testing::readFile(argsFile),
            "--query-gpu=uuid,name,memory.total,memory.used,utilization.gpu,temperature.gpu,power.draw\n"
            "--format=csv,noheader,nounits\n");
}

TEST_F(fakeSMI, OutcomesOfTheRun) {
  // The row's literal backslash-n makes the tool end the line.
  const std::string row = "GPU-1, RTX, 100, 10, 5, 40, 80\\n";
  struct {
    const char* Name;
    std::string Script;
    // Either the error text or the success description from failure.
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

// hang never exits. The bounds of 300 ms and 1 s give the two forms of durationText.
TEST_F(fakeSMI, AToolThatHangsIsStoppedAtTheBound) {
  script("err waking the GPU\\n\nhang");
  EXPECT_EQ(failure(300ms), "NVIDIA telemetry query failed: nvidia-smi did not finish within 300 milliseconds");
  EXPECT_EQ(failure(1s), "NVIDIA telemetry query failed: nvidia-smi did not finish within 1 second");
}

TEST_F(fakeSMI, AFloodOfOutputIsCapped) {
  // 20,000,000 bytes is more than 16 MiB (16,777,216), and the expected message shows that the
  // cap, not the time bound, ends the run.
  script("flood 20000000\nhang");
  EXPECT_EQ(failure(), "NVIDIA telemetry query failed: nvidia-smi printed more than 16 MiB");
}

// What one GPU's reading must hold; nothing in an optional figure: absent.
struct wantGPU {
  std::string UUID, Name;
  std::int64_t Total, Used;
  // Compared as optionals: absent must meet absent.
  std::optional<double> Utilization, Temperature, Power;
};

const std::string masked = "GPU-00000000-0000-0000-0000-000000000000";  // as the captures mask every UUID
constexpr std::nullopt_t absent = std::nullopt;

// Real output of the query, replayed through the whole reader: the captures
// of real rigs (every file of testdata/real-nvidia-smi/ has a row), and rows
// built from what real drivers print in reports of real rigs: the unavailable
// markers in any letter case, plain N/A, two decimals in the temperature,
// names without "NVIDIA " before driver 470, and CRLF line ends, as the
// Windows C runtime writes them.
TEST_F(fakeSMI, RealOutputIsRead) {
  // Each .csv file here must be named by a row of the table below.
  const fs::path captures = testing::testDataDir() / "real-nvidia-smi";
  const std::string rtx2080 = "NVIDIA GeForce RTX 2080 SUPER";
  // An 8-card rig whose fifth card's power sensor fails.
  std::string eightCards;
  std::vector<wantGPU> eightWant;
  for (int i = 0; i < 8; ++i) {
    std::string uuid = "GPU-" + std::to_string(i);
    eightCards += uuid + ", NVIDIA GeForce RTX 3060, 12288, 2543, 100, " + std::to_string(60 + i) + ", " +
                  (i == 4 ? "[Unknown Error]" : "170.25") + "\n";
    eightWant.push_back(
        {uuid, "NVIDIA GeForce RTX 3060", 12288, 2543, 100.0, 60.0 + i, i == 4 ? std::optional<double>() : 170.25});
  }
  struct {
    std::string Name;    // a capture's file name, or what the output shows
    // Names the file read from captures when Output is empty; otherwise it only labels the case.
    std::string Output;  // empty: the capture's file
    std::vector<wantGPU> Want;
    // Empty when the read must succeed.
    std::string WantError;
  } cases[] = {
      {"linux-2080super-470.256.02-idle.csv", "", {{masked, rtx2080, 7982, 0, 0.0, 36.0, 63.15}}, ""},
      {"linux-2080super-595.71.05-load.csv", "", {{masked, rtx2080, 8192, 819, 8.0, 45.0, 111.5}}, ""},
      {"linux-2080super-610.57.04-idle.csv", "", {{masked, rtx2080, 8192, 211, 0.0, 33.0, 39.17}}, ""},
      {"linux-4080super-595.71.05-load.csv",
       "",
       {{masked, "NVIDIA GeForce RTX 4080 SUPER", 16376, 1474, 7.0, 46.0, 84.24}},
       ""},
      // Unified memory has no figure of its own; the service needs whole megabytes.
      {"linux-gb10-580.173.02-idle.csv", "", {}, "invalid NVIDIA memory value \"[N/A]\""},
      {"linux-h200-mig-590.48.01-idle.csv", "", {{masked, "NVIDIA H200", 143771, 55, absent, 28.0, 78.28}}, ""},
      {"linux-h200-mig-590.48.01-load.csv", "", {{masked, "NVIDIA H200", 143771, 16959, absent, 36.0, 295.01}}, ""},
      {"linux-l40s-595.80-idle.csv", "", {{masked, "NVIDIA L40S", 46068, 0, 100.0, 63.0, 144.97}}, ""},
      {"windows-2080super-591.86-load.csv", "", {{masked, rtx2080, 8192, 1296, 7.0, 45.0, 97.43}}, ""},

      {"a display card beside a mining card, driver 450",
       "GPU-1, GeForce GTX 1070 Ti, 8119, 1845, 100, 58, 128.35\n"
       "GPU-2, GeForce GT 710, 2001, 154, [N/A], 36, [N/A]\n",
       {{"GPU-1", "GeForce GTX 1070 Ti", 8119, 1845, 100.0, 58.0, 128.35},
        {"GPU-2", "GeForce GT 710", 2001, 154, absent, 36.0, absent}},
       ""},
      {"an older driver on Windows, CRLF",
       "GPU-1, GeForce GTX 770, 2048, 412, [Not Supported], 41, [Not Supported]\r\n",
       {{"GPU-1", "GeForce GTX 770", 2048, 412, absent, 41.0, absent}},
       ""},
      {"one failing sensor in an 8-card rig", eightCards, eightWant, ""},
      {"a container without rights",
       "GPU-1, NVIDIA A100-SXM4-40GB, 40960, 0, [Insufficient Permissions], [Insufficient Permissions], "
       "[Insufficient Permissions]\n",
       {{"GPU-1", "NVIDIA A100-SXM4-40GB", 40960, 0, absent, absent, absent}},
       ""},
      {"markers in any letter case, padded, CRLF",
       "GPU-1, NVIDIA H100L-2-24C, 24576, 0, [n/a] , [UNKNOWN ERROR], [not supported]\r\n"
       "GPU-2, NVIDIA H100L-2-24C, 24576, 0, [Insufficient permissions], [N/a], \t[NOT Supported]\t\r\n",
       {{"GPU-1", "NVIDIA H100L-2-24C", 24576, 0, absent, absent, absent},
        {"GPU-2", "NVIDIA H100L-2-24C", 24576, 0, absent, absent, absent}},
       ""},
      {"plain N/A",
       "GPU-1, NVIDIA GeForce RTX 3090, 24576, 1, N/A, 40, n/a\n",
       {{"GPU-1", "NVIDIA GeForce RTX 3090", 24576, 1, absent, 40.0, absent}},
       ""},
      {"temperatures with two decimals, Linux and Windows",
       "GPU-1, NVIDIA GeForce RTX 2080 SUPER, 8192, 211, 0, 36.38, 39.17\n"
       "GPU-2, NVIDIA GeForce RTX 2080 SUPER, 8192, 1296, 7, 31.80, 97.43\r\n",
       {{"GPU-1", rtx2080, 8192, 211, 0.0, 36.38, 39.17}, {"GPU-2", rtx2080, 8192, 1296, 7.0, 31.8, 97.43}},
       ""},
      {"any other bracketed text fails",
       "GPU-1, NVIDIA H200, 143771, 55, [GPU requires reset], 28, 78.28\n",
       {},
       "invalid NVIDIA telemetry value \"[GPU requires reset]\""},
      {"a marker in memory fails",
       "GPU-1, NVIDIA H200, 143771, [Not Supported], [N/A], 28, 78.28\n",
       {},
       "invalid NVIDIA memory value \"[Not Supported]\""},
  };
  // Holds the captures used by the table, so that files nobody tests are caught below.
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path file = captures / c.Name;
    // Capture rows are replayed from testdata; the other rows are written to one file in the
    // temporary home, rewritten on each turn.
    if (c.Output.empty()) {
      covered.insert(c.Name);
    } else {
      file = Home.Root / "output.csv";
      testing::writeFile(file, c.Output);
    }
    // Status 0 sends the bytes through to parseGPUOutput unchanged.
    script("replay 0 " + file.string());
    auto got = readGPUs();
    if (!c.WantError.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(errorText(got.error()), c.WantError);
      continue;
    }
    ASSERT_TRUE(got) << errorText(got.error());
    // ASSERT, so the loop below never indexes past the readings.
    ASSERT_EQ(got->size(), c.Want.size());
    for (std::size_t i = 0; i < c.Want.size(); ++i) {
      const gpuReading& r = (*got)[i];
      const wantGPU& w = c.Want[i];
      EXPECT_EQ(r.UUID, w.UUID) << i;
      EXPECT_EQ(r.Name, w.Name) << i;
      EXPECT_EQ(r.MemoryTotalMB, w.Total) << i;
      EXPECT_EQ(r.MemoryUsedMB, w.Used) << i;
      // Exact comparison works because the literals such as 63.15 are the same decimal text the
      // parser reads.
      EXPECT_EQ(r.UtilizationPercent, w.Utilization) << i;
      EXPECT_EQ(r.TemperatureC, w.Temperature) << i;
      EXPECT_EQ(r.PowerWatts, w.Power) << i;
    }
  }
  // A new capture without a row fails here.
  for (const auto& entry : fs::directory_iterator(captures)) {
    if (entry.path().extension() == ".csv") {
      EXPECT_TRUE(covered.contains(entry.path().filename().string())) << entry.path() << " has no row";
    }
  }
  // Nine is the number of capture rows in the table.
  EXPECT_EQ(covered.size(), 9u);
}

// The stand-in replays a file byte for byte with the status it is given: a
// tool that printed its rows and still failed fails the read with its text.
TEST_F(fakeSMI, AReplayEndsWithItsStatus) {
  fs::path file = Home.Root / "output.csv";
  testing::writeFile(file, "GPU-1, NVIDIA GeForce RTX 3060, 12288, 2543, 100, 60, 170.25\r\n");
  // The err line is printed before the replayed file, and status 14 makes the run unclean. The
  // message is the whole output, trimmed, so the closing CRLF goes, and the break after the
  // warning is escaped.
  script("err WARNING: infoROM is corrupted at gpu 0000:01:00.0\\n\nreplay 14 " + file.string());
  EXPECT_EQ(failure(),
            "NVIDIA telemetry query failed: WARNING: infoROM is corrupted at gpu 0000:01:00.0\\n"
            "GPU-1, NVIDIA GeForce RTX 3060, 12288, 2543, 100, 60, 170.25");
  script("replay 0 " + (Home.Root / "missing.csv").string());
  // The tool reports the missing file itself; only the start is fixed, because the rest names a
  // temporary path.
  EXPECT_TRUE(failure().starts_with("NVIDIA telemetry query failed: fake nvidia-smi: cannot read ")) << failure();
}

TEST_F(fakeSMI, AToolInTheWorkingFolderIsNotFound) {
  // The stand-in, reachable only through the working folder.
  fs::path here = Home.Root / "cwd";
  // Copies sit in the working folder and in its bin, both reachable only through relative entries.
  fs::create_directories(here / "bin");
  std::string program = testing::programName("nvidia-smi");
  fs::copy_file(testing::fakeSMIDir() / program, here / program);
  fs::copy_file(testing::fakeSMIDir() / program, here / "bin" / program);
  fs::path saved = fs::current_path();
  fs::current_path(here);
  const char sep = testing::pathListSeparator;
  // An empty entry, ".", "bin" and "./bin": the empty result expected below shows that none of
  // them is searched.
  setEnv("PATH", std::string() + sep + "." + sep + "bin" + sep + "./bin");
  std::string path = nvidiaSMIPath();
  // Called before the working folder is put back, since every PATH entry is relative to it.
  std::string got = failure();
  // The working folder belongs to the whole process, so it is restored right after the two calls
  // that need it.
  fs::current_path(saved);
  EXPECT_EQ(path, "");
  EXPECT_EQ(got, "nvidia-smi was not found; install the NVIDIA driver before pairing this rig");
}

}  // namespace
}  // namespace brackwen
