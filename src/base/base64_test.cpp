#include "base/base64.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace brackwen {
namespace {

TEST(Base64, KnownValues) {
  struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeBase64(c.bytes), c.text);
    auto back = decodeBase64(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().Message;
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    auto back = decodeBase64(encodeBase64(bytes));
    ASSERT_TRUE(back);
    ASSERT_EQ(*back, bytes);
    bytes += static_cast<char>(i * 7 + 3);
  }
}

TEST(Base64, SkipsLineBreaksAnywhere) {
  for (const char* text : {"Zm9v\r\nYmFy", "\nZ\rm9vYmF\ny\r\n", "Zm9vYg=\r\n=", "\r\n"}) {
    auto got = decodeBase64(text);
    ASSERT_TRUE(got) << quote(text) << ": " << got.error().Message;
  }
  EXPECT_EQ(decodeBase64("Zm9v\r\nYmFy").value_or("?"), "foobar");
}

TEST(Base64, StrictRejections) {
  struct {
    std::string text;
    int offset;
  } cases[] = {
      {"Zm9", 0},     // padding missing
      {"Zm9vYg", 4},  // padding missing in the second group
      {"Zm9vY", 4},
      {"Zm9v YmFy", 4},  // a blank is not skipped
      {"Zm9v\tYmFy", 4},
      {"Zm9-", 3},  // URL alphabet
      {"Zm9_", 3},
      {"Zm9vYmF*", 7},
      {"Zg==Zm9v", 2},  // data after padding
      {"Zg=a", 3},
      {"Z===", 1},
      {"====", 0},
      {"Zm\n9\n-", 5},  // offsets count the skipped line breaks
      {"\xC3\xA4\xC3\xA4", 0},
  };
  for (const auto& c : cases) {
    auto got = decodeBase64(c.text);
    ASSERT_FALSE(got) << quote(c.text);
    EXPECT_EQ(got.error().Message, "illegal base64 data at input byte " + std::to_string(c.offset)) << quote(c.text);
  }
}

// The last character's bits that no byte holds are dropped, not refused: a
// token written by another encoder still reaches the unprotect step.
TEST(Base64, UnusedPaddingBitsDropped) {
  struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"QR==", "A"},                                  // Q = 010000, R = 010001: the low four bits are not zero
      {"QQ==", "A"},  {"Zh==", "f"}, {"Zm9=", "fo"},  // 9 = 111101: the low two bits are not zero
      {"Zm8=", "fo"},
  };
  for (const auto& c : cases) {
    auto got = decodeBase64(c.text);
    ASSERT_TRUE(got) << quote(c.text) << ": " << got.error().Message;
    EXPECT_EQ(*got, c.bytes) << quote(c.text);
  }
}

}  // namespace
}  // namespace brackwen
