/*
 * Tests simpleFold on hand-picked code points and equalFold on string pairs. When the system's
 * CaseFolding.txt is present, it also checks simpleFold on every code point from 0 to 0x10FFFF
 * against that file's C and S mappings. Code points with no such mapping must fold to themselves.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/text.h"

namespace brackwen {
namespace {

TEST(CaseFold, SimpleFold) {
  struct {
    char32_t in, want;
  } cases[] = {
      {'A', 'a'},         {'z', 'z'},         {'@', '@'},           {0x212A, 'k'},  // Kelvin sign
      {0x00C4, 0x00E4},   {0x00DF, 0x00DF},   {0x1E9E, 0x00DF},                     // Ä, ß, capital sharp s
      {0x03A3, 0x03C3},   {0x03C2, 0x03C3},   {0x017F, 's'},                        // Σ, final ς, long s
      {0x0100, 0x0101},   {0x0101, 0x0101},   {0x0130, 0x0130},                     // Ā; İ has no simple folding
      {0x13F8, 0x13F0},   {0xAB70, 0x13A0},                                         // Cherokee folds to upper case
      {0x10400, 0x10428}, {0x1E921, 0x1E943}, {0x10FFFF, 0x10FFFF},                 // Deseret, Adlam
  };
  for (const auto& c : cases) EXPECT_EQ(simpleFold(c.in), c.want) << std::hex << static_cast<unsigned>(c.in);
}

// The expected results follow simple folding, one rune for one rune: pairs such as ß and ss, which
// match only under full folding that changes the length, must be unequal.
TEST(CaseFold, EqualFold) {
  struct {
    std::string a, b;
    bool want;
  } cases[] = {
      {"yes", "YES", true},
      {"Yes", "yEs", true},
      {"y", "Y", true},
      {"yes", "yes ", false},
      {"", "", true},
      {"a", "", false},
      {"device_id", "deviceId", false},
      {"\xE2\x84\xAA", "k", true},  // Kelvin sign
      {"\xE2\x84\xAA", "K", true},
      {"ÄÖ", "äö", true},
      {"ΣΑΣ", "σας", true},  // final sigma
      {"ς", "Σ", true},
      {"ß", "ss", false},  // full folding only
      {"ß", "SS", false},
      {"ẞ", "ß", true},
      {"straße", "STRASSE", false},
      {"ſ", "S", true},
      {"İ", "i", false},
      {"DEVICEID", "deviceId", true},
      {"Ä", "A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Every code point against the Unicode data, where the machine has it.
TEST(CaseFold, MatchesUnicodeData) {
  std::ifstream in("/usr/share/unicode/CaseFolding.txt");
  // A missing file skips the test rather than failing it, so a machine without the Unicode data
  // still passes.
  if (!in) GTEST_SKIP() << "unicode-data is not installed";
  std::map<char32_t, char32_t> folds;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string code, status, mapping;
    std::getline(fields, code, ';');
    std::getline(fields, status, ';');
    std::getline(fields, mapping, ';');
    // Only status C and S lines count, which matches what simpleFold gives; F and T lines are left
    // out. The status field keeps the blank after the semicolon, hence " C".
    if (status == " C" || status == " S") folds[std::stoul(code, nullptr, 16)] = std::stoul(mapping, nullptr, 16);
  }
  // Guards against an empty or unexpected file: with almost no parsed folds, the sweep below would
  // expect nearly every code point to fold to itself.
  ASSERT_GT(folds.size(), 1000u);
  // ASSERT stops at the first mismatch, so one wrong run reports once instead of once per code
  // point.
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    auto it = folds.find(r);
    ASSERT_EQ(simpleFold(r), it == folds.end() ? r : it->second) << std::hex << static_cast<unsigned>(r);
  }
}

}  // namespace
}  // namespace brackwen
