#include "platform/dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brackwen {
namespace {

// In a child of its own, so that the test process stays dumpable.
TEST(Dumps, ProcessBecomesNonDumpable) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    keepOutOfCoreDumps();
    ::_exit(::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace brackwen
