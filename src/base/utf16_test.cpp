#include "base/utf16.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/text.h"

namespace brackwen {
namespace {

// Feeds the pieces, ends the text and takes everything.
std::string decodePieces(const std::vector<std::u16string>& pieces) {
  utf16Stream stream;
  for (const auto& piece : pieces) feedUTF16(stream, piece);
  endUTF16(stream);
  std::string out(stream.Pending.size(), '\0');
  out.resize(takeUTF8(stream, out.data(), out.size()));
  return out;
}

TEST(UTF16Stream, Table) {
  struct {
    std::vector<std::u16string> Pieces;
    std::string Want;
  } cases[] = {
      {{}, ""},
      {{u"", u""}, ""},
      {{u"CODE-1\r\n"}, "CODE-1\r\n"},
      {{u"\u00e9\u20ac\u3000"}, "\xc3\xa9\xe2\x82\xac\xe3\x80\x80"},
      {{u"a\U0001F600b"},
       "a\xf0\x9f\x98\x80"
       "b"},
      // A surrogate pair split between two reads, and at the very end of a read.
      {{u"a\xD83D",
        u"\xDE00"
        "b"},
       "a\xf0\x9f\x98\x80"
       "b"},
      {{u"\xD83D", u"", u"\xDE00"}, "\xf0\x9f\x98\x80"},
      {{u"\xDBFF\xDFFF"}, "\xf4\x8f\xbf\xbf"},
      // Unpaired surrogates.
      {{u"a\xD83D"
        "b"},
       "a\xef\xbf\xbd"
       "b"},
      {{u"a\xD83D", u"b"},
       "a\xef\xbf\xbd"
       "b"},
      {{u"\xD83D\xD83D\xDE00"}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {{u"\xDE00"
        "a"},
       "\xef\xbf\xbd"
       "a"},
      {{u"a\xD83D"}, "a\xef\xbf\xbd"},
      {{std::u16string(1, u'\0')}, std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    std::string pieces;
    for (const auto& p : c.Pieces) pieces += "[" + std::to_string(p.size()) + " units]";
    EXPECT_EQ(decodePieces(c.Pieces), c.Want) << pieces << " " << quote(c.Want);
  }
}

TEST(UTF16Stream, TakenInPiecesSmallerThanTheText) {
  utf16Stream stream;
  feedUTF16(stream, u"\u00e9t\u00e9\n\xD83D");
  char buffer[3];
  std::string got;
  for (std::size_t n; (n = takeUTF8(stream, buffer, sizeof buffer)) != 0;) got.append(buffer, n);
  EXPECT_EQ(got, "\xc3\xa9t\xc3\xa9\n");
  // The waiting half of a pair is not handed out before its other half comes.
  EXPECT_EQ(takeUTF8(stream, buffer, sizeof buffer), 0u);
  feedUTF16(stream, u"\xDE00");
  ASSERT_EQ(takeUTF8(stream, buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "\xf0\x9f\x98");
  ASSERT_EQ(takeUTF8(stream, buffer, sizeof buffer), 1u);
  EXPECT_EQ(buffer[0], '\x80');
  EXPECT_EQ(takeUTF8(stream, buffer, 0), 0u);
}

}  // namespace
}  // namespace brackwen
