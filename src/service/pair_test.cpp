#include "service/pair.h"

#include <gtest/gtest.h>

#include <vector>

namespace brackwen {
namespace {

TEST(PairDisplayName, FirstReadingOnly) {
  std::vector<gpuReading> two{{"GPU-1", "RTX 4090", 1, 1, {}, {}, {}}, {"GPU-2", "A100", 1, 1, {}, {}, {}}};
  std::vector<gpuReading> unnamed{{"GPU-1", "", 1, 1, {}, {}, {}}, {"GPU-2", "A100", 1, 1, {}, {}, {}}};
  EXPECT_EQ(pairDisplayName(two), "RTX 4090 rig");
  EXPECT_EQ(pairDisplayName(unnamed), "NVIDIA rig");
  EXPECT_EQ(pairDisplayName({}), "NVIDIA rig");
}

TEST(PairBody, SortedMembers) {
  EXPECT_EQ(writeJSON(pairBody("AB<12", "RTX rig")).value(),
            R"({"action":"pair","agentVersion":"0.1.0","displayName":"RTX rig","pairingCode":"AB\u003c12"})");
}

TEST(Pair, RejectedServerURLSendsNothing) {
  auto config = pair("ftp://127.0.0.1/api", "CODE", {});
  ASSERT_FALSE(config);
  EXPECT_EQ(errorText(config.error()), "monitor server URL must use HTTPS; HTTP is allowed only for localhost testing");
  config = pair("http://user@127.0.0.1/api", "CODE", {});
  ASSERT_FALSE(config);
  EXPECT_EQ(errorText(config.error()), "monitor server URL is invalid");
}

}  // namespace
}  // namespace brackwen
