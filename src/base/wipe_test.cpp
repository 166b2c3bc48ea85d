#include "base/wipe.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

TEST(Wipe, OverwritesTheBytesWhereTheyLie) {
  for (std::size_t size : {5u, 200u}) {  // held in the string itself, and on the heap
    std::string token(size, 'T');
    const char* bytes = token.data();
    { wipeAtExit wipe(token); }
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(token.data(), bytes);  // clear() keeps the buffer, so it can be looked at
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], '\0') << i;
  }
}

}  // namespace
}  // namespace brackwen
