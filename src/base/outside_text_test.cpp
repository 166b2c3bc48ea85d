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

// While a maskedSecret lives, the secret is masked in the text as received,
// before escaping and the cut; the cut never leaves a start of it behind.
TEST(OutsideText, TheSecretIsMaskedBeforeTheCut) {
  const std::string secret = "TOKSECRET0123456789abcdef";  // 25 bytes
  maskedSecret mask(secret);
  struct row {
    std::string Name, In, Want;
  };
  const std::string a500(500, 'A');
  const row rows[] = {
      {"whole", "x" + secret + "y" + secret, "x[token]y[token]"},
      {"escaped after masking", "\"" + secret + "\n", "\"[token]\\n"},
      {"token across the cut", std::string(495, 'A') + secret + "B",
       std::string(495, 'A') + "[token]B"},  // 503 bytes once masked: no cut
      {"mark across the cut", std::string(508, 'A') + secret + std::string(20, 'B'),
       std::string(508, 'A') + "[token]... (20 more bytes)"},
      {"mark right at the cut", std::string(512, 'A') + secret, std::string(512, 'A') + "... (7 more bytes)"},
      // A text that holds only the token's first bytes where the cut falls.
      {"12-byte start at the cut", a500 + secret.substr(0, 12) + "xyz", a500 + "[token]... (3 more bytes)"},
      {"start continued past the cut", a500 + secret.substr(0, 20) + "xyz", a500 + "[token]... (11 more bytes)"},
      {"1-byte start at the cut", std::string(511, 'A') + "Tx", std::string(511, 'A') + "[token]... (1 more bytes)"},
      // Not where the cut falls: the text is the service's own.
      {"start before the end", "A" + secret.substr(0, 12) + "xyz", "A" + secret.substr(0, 12) + "xyz"},
      {"start at the end, no cut", "A" + secret.substr(0, 12), "A" + secret.substr(0, 12)},
  };
  for (const row& r : rows) {
    EXPECT_EQ(outsideText(r.In), r.Want) << r.Name;
  }
  // The token at every offset around the cut, in outsideText and quote.
  for (std::size_t at = 480; at <= 520; ++at) {
    std::string text = std::string(at, 'A') + secret + std::string(40, 'B');
    for (const std::string& got : {outsideText(text), quote(text)}) {
      for (std::size_t k = 2; k <= secret.size(); ++k) {
        EXPECT_EQ(got.find(secret.substr(0, k)), std::string::npos) << at << ": " << got;
      }
      if (at < 512) {
        EXPECT_NE(got.find("[token]"), std::string::npos) << at << ": " << got;
      }
    }
  }
  // A start of the token left by a cut of the text: masked in every row.
  for (std::size_t k = 1; k < secret.size(); ++k) {
    std::string got = outsideText(std::string(512 - k, 'A') + secret.substr(0, k) + std::string(30, 'x'));
    EXPECT_EQ(got, std::string(512 - k, 'A') + "[token]... (30 more bytes)") << k;
  }
}

TEST(OutsideText, AShortSecretIsNotSearchedFor) {
  {
    maskedSecret mask("e");
    EXPECT_EQ(outsideText("maintenance until seven"), "maintenance until seven");
    EXPECT_EQ(quote("seven"), "\"seven\"");
  }
  {
    maskedSecret mask("1234567");  // one byte short of minMaskedSecret
    EXPECT_EQ(outsideText("a1234567b"), "a1234567b");
  }
  {
    maskedSecret mask("12345678");
    EXPECT_EQ(outsideText("a12345678b"), "a[token]b");
    EXPECT_EQ(quote("a12345678b"), "\"a[token]b\"");
    {
      maskedSecret none("");
      EXPECT_EQ(outsideText("a12345678b"), "a12345678b");
    }
    EXPECT_EQ(outsideText("a12345678b"), "a[token]b");  // the outer one is back
  }
  EXPECT_EQ(outsideText("a12345678b"), "a12345678b");  // and gone with its scope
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
