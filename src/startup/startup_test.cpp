#include "startup/startup.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

TEST(Startup, CommandLine) {
  EXPECT_EQ(startupCommand("C:\\Program Files\\Brackwen\\BrackwenMonitor.exe"),
            "\"C:\\Program Files\\Brackwen\\BrackwenMonitor.exe\" --background");
  EXPECT_EQ(startupCommand(""), "\"\" --background");
}

}  // namespace
}  // namespace brackwen
