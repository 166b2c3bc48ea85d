// Outside text in messages: one log line, nothing for the terminal to obey,
// and a bounded length.
#include <gtest/gtest.h>

#include "base/text.h"

namespace brackwen {
namespace {

TEST(OutsideText, EscapesWhatCouldBreakALineOrDriveTheTerminal) {
  struct {
    std::string in, want;
  } cases[] = {
      {"device revoked", "device revoked"},
      {"", ""},
      {"line\nforged 2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)",
       "line\\nforged 2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b"},
      {"para\xe2\x80\xa8graph\xe2\x80\xa9", "para\\u2028graph\\u2029"},
      {"bad \xff\xfe end \xc3", "bad \\xff\\xfe end \\xc3"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      // Printable text from anywhere stays as it is, backslashes and quotes too.
      {"Gerät \"entzogen\" C:\\x 監視 😀", "Gerät \"entzogen\" C:\\x 監視 😀"},
      {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outsideText(c.in), c.want) << quote(c.in);
}

TEST(OutsideText, CutsAfterTheLimitAtACharacterBoundary) {
  struct {
    std::string name, in, want;
  } cases[] = {
      {"at the limit", std::string(512, 'a'), std::string(512, 'a')},
      {"one past", std::string(513, 'a'), std::string(512, 'a') + "... (1 more bytes)"},
      {"900 KB", std::string(900'000, 'x'), std::string(512, 'x') + "... (899488 more bytes)"},
      // "é" takes bytes 511 and 512: it is not split, and counts as rest.
      {"character across the limit", std::string(511, 'a') + "é" + "b", std::string(511, 'a') + "... (3 more bytes)"},
      // The limit counts the text as received; its escapes may make it longer.
      {"escapes after the cut", std::string(512, '\n') + "\n",
       [] {
         std::string out;
         for (int i = 0; i < 512; ++i) out += "\\n";
         return out + "... (1 more bytes)";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outsideText(c.in), c.want);
  }
}

TEST(OutsideText, QuotedTextIsCutTheSameWay) {
  EXPECT_EQ(quote(std::string(512, 'a')), "\"" + std::string(512, 'a') + "\"");
  EXPECT_EQ(quote(std::string(600, '\x1b')).size(), 2 + 512 * 4 + std::string("... (88 more bytes)").size());
  EXPECT_TRUE(quote(std::string(600, '\x1b')).ends_with("\\x1b\"... (88 more bytes)"));
}

TEST(OutsideText, ValidUTF8) {
  EXPECT_TRUE(isValidUTF8(""));
  EXPECT_TRUE(isValidUTF8("/opt/Überwachung 監視/BrackwenMonitor"));
  EXPECT_FALSE(isValidUTF8("/opt/\xff/BrackwenMonitor"));
  EXPECT_FALSE(isValidUTF8("/opt/\xc3"));
  EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));  // a surrogate
}

}  // namespace
}  // namespace brackwen
