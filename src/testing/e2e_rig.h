// The rig of the end-to-end suites: a temporary home, the stand-in nvidia-smi
// on the PATH reporting two GPUs, the built executables run as a user would,
// and the check that a run stopped with the system's own message and left
// every file of the profile as it was. A suite adds what it needs (a service
// of its own, another script for the stand-in, on Windows a PATH that keeps
// the system's folders) in a fixture derived from it.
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

struct e2eRig : ::testing::Test {
  tempHome Home;
  // The environment of every run: PATH first, then the stand-in's script.
  std::vector<std::string> Env{"PATH=" + fakeSMIDir().string() + ":/usr/bin:/bin", fakeSMIScript({"simulate 2"})};
  std::string Console;  // everything the runs printed, both streams

  // A paired rig whose service is url: the configuration saved as setup saves it.
  void pairTo(const std::string& url) {
    auto saved = saveConfig(
        monitorConfig{"dev-faults", "tok-faults-0123456789abcdef", normalizeServerURL(url).value(), "0.1.0", 60});
    ASSERT_TRUE(saved) << errorText(saved.error());
  }
  std::filesystem::path logPath() const { return Home.dataFolder() / "monitor.log"; }
  std::string log() const { return readFile(logPath()); }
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
  // Runs program (a name in the build's folder, or a path) with args, Env and
  // then env (a later entry of a name replaces an earlier one), and input.
  runResult run(const std::filesystem::path& program, std::vector<std::string> args, std::vector<std::string> env = {},
                std::string input = "", std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    args.insert(args.begin(), (binDir() / program).string());
    auto all = Env;
    all.insert(all.end(), env.begin(), env.end());
    auto r = runProgram(args, {all, std::move(input), timeout, {}});
    Console += r.Stdout + r.Stderr;
    return r;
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
    auto logged = splitLines(log());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ("Brackwen Monitor stopped: " + logged.back().substr(20 + std::string("monitor stopped: ").size()) + "\n",
              r.Stderr);
    EXPECT_EQ(files(), before);
  }
};

}  // namespace brackwen::testing
