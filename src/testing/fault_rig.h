// The rig of the end-to-end fault suites: a temporary home, the stand-in
// nvidia-smi on the PATH, the built executables run as a user would, and the
// check that a run stopped with the system's own message and left every file
// of the profile as it was.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "state/config.h"
#include "testing/testing.h"

namespace brackwen::testing {

inline const std::string faultToken = "tok-faults-0123456789abcdef";

struct faultRig : ::testing::Test {
  tempHome Home;
  std::vector<std::string> Env{"PATH=" + fakeSMIDir().string() + ":/usr/bin:/bin", "FAKE_SMI_SIMULATE=2"};

  // A paired rig whose service is url: the configuration saved as setup saves it.
  void pairTo(const std::string& url) {
    auto saved = saveConfig(monitorConfig{"dev-faults", faultToken, normalizeServerURL(url).value(), "0.1.0", 60});
    ASSERT_TRUE(saved) << errorText(saved.error());
  }
  std::filesystem::path logPath() const { return Home.dataFolder() / "monitor.log"; }
  // Every file of the profile but the log, with its content.
  std::map<std::filesystem::path, std::string> files() const {
    std::map<std::filesystem::path, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Home.Root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && it->path() != logPath()) out[it->path()] = readFile(it->path());
    }
    return out;
  }
  runResult run(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {},
                std::string input = "") {
    args.insert(args.begin(), (binDir() / program).string());
    auto all = Env;
    all.insert(all.end(), env.begin(), env.end());
    return runProgram(args, {all, std::move(input), std::chrono::seconds(60), {}});
  }
  runResult monitorOnce(std::vector<std::string> env = {}) {
    return run(programName("BrackwenMonitor"), {"--background", "--once"}, std::move(env));
  }
  // Status 1, one standard-error line that starts with the message, the same
  // text as the log's last line, and every file as it was.
  void expectStopped(const runResult& r, const std::string& message,
                     const std::map<std::filesystem::path, std::string>& before) {
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stdout, "");
    ASSERT_EQ(splitLines(r.Stderr).size(), 1u) << r.Stderr;
    EXPECT_TRUE(r.Stderr.starts_with("Brackwen Monitor stopped: " + message)) << r.Stderr;
    auto logged = splitLines(readFile(logPath()));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ("Brackwen Monitor stopped: " + logged.back().substr(20 + std::string("monitor stopped: ").size()) + "\n",
              r.Stderr);
    EXPECT_EQ(files(), before);
  }
};

}  // namespace brackwen::testing
