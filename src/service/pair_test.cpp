#include "service/pair.h"

#include <gtest/gtest.h>

#include <type_traits>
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

// Pairing takes only a URL that passed the gate, and no URL text converts to
// that record: a refused URL cannot reach the wire.
TEST(Pair, RejectedServerURLSendsNothing) {
  static_assert(!std::is_convertible_v<std::string, serviceURL>);
  static_assert(!std::is_constructible_v<serviceURL, std::string_view>);
  static_assert(!std::is_invocable_v<decltype(&pair), std::string_view, std::string_view, std::span<const gpuReading>>);
  auto url = normalizeServerURL("ftp://127.0.0.1/api");
  ASSERT_FALSE(url);
  EXPECT_EQ(errorText(url.error()), "monitor server URL must use HTTPS; HTTP is allowed only for localhost testing");
  url = normalizeServerURL("http://user@127.0.0.1/api");
  ASSERT_FALSE(url);
  EXPECT_EQ(errorText(url.error()), "monitor server URL is invalid");
}

}  // namespace
}  // namespace brackwen
