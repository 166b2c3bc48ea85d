/*
 * Checks that errorText joins every wrapped message with ": " and that hasCode finds an OS code
 * through several wrappings.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

TEST(Error, TextJoinsEveryLevel) {
  error inner = makeOSError(2, "open /x/config.json: No such file or directory");
  error mid = wrapError("monitor configuration is invalid", inner);
  error outer = wrapError("could not reach Brackwen", mid);
  EXPECT_EQ(errorText(inner), "open /x/config.json: No such file or directory");
  EXPECT_EQ(
      errorText(outer),
      "could not reach Brackwen: monitor configuration is invalid: open /x/config.json: No such file or directory");
}

TEST(Error, CodeIsFoundThroughAnyNumberOfWrappings) {
  error err = makeOSError(13, "denied");
  // Each pass wraps the previous chain, leaving five levels above the coded error.
  for (int i = 0; i < 5; ++i) err = wrapError("level", err);
  EXPECT_TRUE(hasCode(err, 13));
  EXPECT_FALSE(hasCode(err, 2));
  // A plain error carries no code at all, so even code 0 is not found.
  EXPECT_FALSE(hasCode(makeError("plain"), 0));
}

}  // namespace
}  // namespace brackwen
