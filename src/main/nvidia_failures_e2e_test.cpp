// What real nvidia-smi prints when it cannot read the GPUs, replayed end to
// end through both executables: the monitor and setup stop with status 1 and
// the tool's own sentence on one line, nothing reaches the service and setup
// saves nothing. A real capture that reads goes through the same rig and is
// uploaded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "testing/e2e_rig.h"
#include "testing/hostile_service.h"
#include "testing/suite_shares.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

BRACKWEN_SUITE_SHARES(nvidiaFailures, testing::monitorProcesses);

struct nvidiaFailures : testing::e2eRig {
  testing::hostileService Service;
  nvidiaFailures() {
    Env = {"PATH=" + testing::fakeSMIDir().string() + testing::pathListSeparator + getEnv("PATH").value_or("")};
  }
  // A path of the service that only this run uses; it accepts every reading.
  std::string url(const std::string& name) const {
    return Service.Service + "/r/nvidia-" + name + "-" + Home.Root.filename().string() + "/0";
  }
  // The requests that reached the service at url.
  std::vector<json> received(const std::string& at) const {
    std::vector<json> out;
    std::string target = at.substr(Service.Service.size());
    for (const json& request : json::parse(Service.record())) {
      if (request["target"] == target) out.push_back(request);
    }
    return out;
  }
  // The stand-in prints output and ends with status.
  std::string replay(const std::string& name, const std::string& output, int status) {
    fs::path file = Home.Root / "captures" / (name + ".txt");
    fs::create_directories(file.parent_path());
    testing::writeFile(file, output);
    return testing::fakeSMIScript({"replay " + std::to_string(status) + " " + file.string()});
  }
};

TEST_F(nvidiaFailures, TheToolsSentenceStopsBothModes) {
  const std::string driverGone =
      "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver. Make sure that the latest "
      "NVIDIA driver is installed and running.";
  const std::string mismatch = "Failed to initialize NVML: Driver/library version mismatch";
  struct {
    std::string Name;
    std::string Output;
    int Status;
    std::string Sentence;  // after "NVIDIA telemetry query failed: "
  } cases[] = {
      {"exit-9", driverGone + "\n", 9, driverGone},
      // The second line is escaped, so the message stays one line.
      {"exit-18", mismatch + "\nNVML library version: 535.183\n", 18, mismatch + "\\nNVML library version: 535.183"},
      {"exit-255", "Failed to initialize NVML: Unknown Error\n", 255, "Failed to initialize NVML: Unknown Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = "NVIDIA telemetry query failed: " + c.Sentence;
    const std::string tool = replay(c.Name, c.Output, c.Status);

    // Setup on a rig that is not paired: the two opening lines, then the stop.
    fs::remove_all(Home.ConfigHome);
    const std::string pairAt = url("pair-" + c.Name);
    auto before = files();
    auto setup = run(testing::programName("BrackwenMonitorSetup"), {"--server", pairAt}, {tool}, "CODE-1\nn\n");
    EXPECT_EQ(setup.ExitCode, 1);
    EXPECT_FALSE(setup.TimedOut);
    EXPECT_EQ(setup.Stdout,
              "Brackwen Monitor setup\nOpen Brackwen in Chrome, go to Account & Pro, choose Add rig monitor, and "
              "create a pairing code.\n");
    EXPECT_EQ(setup.Stderr, "Brackwen Monitor stopped: " + message + "\n");
    auto logged = testing::splitLines(testing::readFile(logPath()));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].substr(20), "monitor stopped: " + message);
    EXPECT_FALSE(fs::exists(Home.dataFolder() / "config.json"));
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(received(pairAt).empty());

    // The monitor of a paired rig.
    const std::string uploadAt = url("upload-" + c.Name);
    pairTo(uploadAt);
    before = files();
    auto monitor = monitorOnce({tool});
    expectStopped(monitor, message, before);
    EXPECT_EQ(monitor.Stderr, "Brackwen Monitor stopped: " + message + "\n");
    EXPECT_TRUE(received(uploadAt).empty());
  }
}

// An H200 with MIG mode on has no utilization figure: the reading goes up with
// null in its place.
TEST_F(nvidiaFailures, ARealCaptureIsUploaded) {
  const std::string at = url("h200");
  pairTo(at);
  fs::path capture = testing::testDataDir() / "real-nvidia-smi" / "linux-h200-mig-590.48.01-load.csv";
  auto r = monitorOnce({testing::fakeSMIScript({"replay 0 " + capture.string()})});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  auto requests = received(at);
  ASSERT_EQ(requests.size(), 1u);
  std::string body = requests[0]["body"];
  EXPECT_NE(body.find(R"("gpus":[{"uuid":"GPU-00000000-0000-0000-0000-000000000000","name":"NVIDIA H200",)"
                      R"("memoryTotalMb":143771,"memoryUsedMb":16959,"utilizationPercent":null,"temperatureC":36,)"
                      R"("powerWatts":295.01}])"),
            std::string::npos)
      << body;
}

}  // namespace
}  // namespace brackwen
