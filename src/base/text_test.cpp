/*
 * Table-driven gtest checks of the text helpers: trimSpace over ASCII and Unicode white space,
 * quote's escaping, decodeRune's handling of malformed UTF-8, and withoutTrailingSlashes. Each
 * case pairs an input with its expected result, and most failure messages show the input through
 * quote, so control characters and invalid bytes print escaped instead of garbling the test
 * output.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

// Only the ends are trimmed. The later cases check that the white-space set is not widened: space
// inside the text, invalid bytes, U+200B, the byte-order mark and U+001C all stay.
TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  abc  ", "abc"},
      {"\t\n\v\f\r abc\r\n", "abc"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},  // U+0085, U+00A0, U+1680
      {"\xE2\x80\x80\xE2\x80\x8A"
       "a b\xE2\x80\xA8\xE2\x80\xA9",
       "a b"},  // U+2000, U+200A, U+2028, U+2029
      {"\xE2\x80\xAF\xE2\x81\x9F"
       "a\xE3\x80\x80",
       "a"},  // U+202F, U+205F, U+3000
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},               // nor is the byte-order mark
      {" \xFF ", "\xFF"},  // invalid bytes stay
      {" inside  space ", "inside  space"},
      {"\x1C"
       "a",
       "\x1C"
       "a"},  // U+001C is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << quote(c.in);
}

TEST(Text, QuoteEscapesLikeAProgrammer) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"RTX 4090", R"("RTX 4090")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"12x ", R"("12x ")"},
      {"t\tn\nr\r", R"("t\tn\nr\r")"},
      {std::string("\x01\x7F", 2), R"("\x01\x7f")"},
      {"\xFF", R"("\xff")"},
      {"Gr\xC3\xA4"
       "fik",
       "\"Gr\xC3\xA4"
       "fik\""},
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want);
}

// Every malformed case gives U+FFFD with length 1, so a caller stepping by length resumes at the
// very next byte; "\xC0\xAF" yields length 1, not 2.
TEST(Text, DecodeRuneRejectsMalformedSequences) {
  struct {
    std::string in;
    char32_t rune;
    std::size_t len;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA4", 0xE4, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3", 0xFFFD, 1},              // truncated
      {"\xC0\xAF", 0xFFFD, 1},          // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    // len starts at 0, so a decodeRune that never set it fails the length check instead of passing
    // by chance.
    std::size_t len = 0;
    EXPECT_EQ(decodeRune(c.in, 0, len), c.rune) << quote(c.in);
    EXPECT_EQ(len, c.len) << quote(c.in);
  }
}

TEST(Text, WithoutTrailingSlashesTrimsOnlySlashes) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"/", ""},
      {"///", ""},
      {"https://x/", "https://x"},
      {"https://x/api//", "https://x/api"},
      {"https://x/ ", "https://x/ "},  // only slashes are trimmed here
      {" ", " "},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutTrailingSlashes(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace brackwen
