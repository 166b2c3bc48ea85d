/*
 * Checks runAndCollect through scripts that the program fakeSMI names reads from FAKE_SMI_SCRIPT.
 * One test checks that both streams share one buffer in write order and that the exit status is
 * reported; the other checks the output cap exactly at and well past its limit.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

using namespace std::chrono_literals;
using testing::envGuard;
using testing::setEnv;

std::string fakeSMI() { return (testing::fakeSMIDir() / testing::programName("nvidia-smi")).string(); }

// Runs the stand-in nvidia-smi with a script.
result<processRun> runScript(const std::string& script, std::chrono::milliseconds bound = 10s,
                             std::size_t cap = defaultOutputCap) {
  // The guard outlives runAndCollect, so the child inherits the script through the environment.
  envGuard guard({"FAKE_SMI_SCRIPT"});
  setEnv("FAKE_SMI_SCRIPT", script);
  return runAndCollect(fakeSMI(), {}, bound, cap);
}

TEST(RunAndCollect, BothStreamsInOneBufferInOrder) {
  // Each out and err line writes its text with no newline; only the escaped newline after d4 adds
  // one.
  auto run = runScript("out a1\nerr b2\nout c3\nerr d4\\n\nexit 3");
  ASSERT_TRUE(run) << errorText(run.error());
  EXPECT_EQ(run->Output, "a1b2c3d4\n");
  EXPECT_EQ(run->ExitStatus, 3);
  EXPECT_FALSE(run->Signal);
  EXPECT_FALSE(run->TimedOut);
  EXPECT_FALSE(exitedCleanly(*run));
}

TEST(RunAndCollect, CapsTheOutput) {
  constexpr std::size_t cap = 1 << 20;
  // Exactly cap bytes (1048576) does not count as passing the cap.
  auto exact = runScript("flood " + std::to_string(cap), 10s, cap);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->OutputCapped);
  EXPECT_EQ(exact->Output.size(), cap);
  EXPECT_TRUE(exitedCleanly(*exact));

  // The hang shows that the cap itself kills the program well before the 10s bound, leaving
  // exactly cap bytes.
  auto flood = runScript("flood " + std::to_string(3 * cap) + "\nhang", 10s, cap);
  ASSERT_TRUE(flood);
  EXPECT_TRUE(flood->OutputCapped);
  EXPECT_FALSE(flood->TimedOut);
  EXPECT_EQ(flood->Output.size(), cap);
  EXPECT_FALSE(exitedCleanly(*flood));
}

}  // namespace
}  // namespace brackwen
