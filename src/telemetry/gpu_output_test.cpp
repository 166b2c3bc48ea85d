/*
 * Checks the GPU query parsers one layer at a time: parseInt for memory figures, readFloat64 for
 * the number syntax that optional figures accept, parseOptionalFloat for optional figures and
 * their unavailable markers, and parseGPUOutput for whole outputs. Most tests are tables of input
 * text and either the expected value or the exact error text, built with quote so that escaping is
 * checked too. The parseGPUOutput cases also fix the order of the checks. Memory comes before the
 * optional figures, total before used, and used-versus-total before the optional figures. Every
 * optional figure is checked before the utilization range, and an earlier bad row wins over a
 * later CSV fault.
 */
#include "telemetry/gpu_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text.h"
#include "telemetry/float_text.h"

namespace brackwen {
namespace {

TEST(ParseInt, Table) {
  struct {
    std::string Text;
    // An empty Want means the text must be rejected. The message then carries the untrimmed input,
    // so "12x " keeps its blank.
    std::optional<std::int64_t> Want;  // nothing: fails
  } cases[] = {
      {"0", 0},
      {"2000000", 2000000},
      {"+512", 512},
      {"007", 7},
      {"-0", 0},
      {"512 \t", 512},
      {"\xc2\xa0"
       "5",
       5},
      {"2000001", {}},
      {"-1", {}},
      {"", {}},
      {" ", {}},
      {"+", {}},
      {"12x ", {}},
      {"1.0", {}},
      {"1e3", {}},
      {"0x10", {}},
      {"1 2", {}},
      {"+-1", {}},
      {"99999999999999999999999", {}},
      {"\xef\xbc\x91", {}},  // a full-width digit is not a digit
  };
  for (const auto& c : cases) {
    auto got = parseInt(c.Text);
    // ASSERT stops this test on an unexpected error, so *got below is only read when a value is
    // present.
    if (c.Want) {
      ASSERT_TRUE(got) << quote(c.Text) << ": " << errorText(got.error());
      EXPECT_EQ(*got, *c.Want) << quote(c.Text);
    } else {
      ASSERT_FALSE(got) << quote(c.Text);
      // The text as received, trailing blanks and all.
      EXPECT_EQ(errorText(got.error()), "invalid NVIDIA memory value " + quote(c.Text));
    }
  }
}

// Pins down the number syntax: decimal and hexadecimal floats with an exponent, and infinity in
// any case. Values that overflow are rejected, values that underflow read as zero, and blanks,
// separators, digit groups or a sign on nan are refused.
TEST(ReadFloat64, Table) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct {
    std::string Text;
    std::optional<double> Want;  // nothing: does not read
  } cases[] = {
      {"0", 0.0},        {"42", 42.0},      {"-1.5", -1.5},
      {"+2.5e2", 250.0}, {".5", 0.5},       {"5.", 5.0},
      {"1E-2", 0.01},    {"007.50", 7.5},   {"0.1", 0.1},
      {"0x1p4", 16.0},   {"0X1.8P1", 3.0},  {"-0x.8p-1", -0.25},
      {"0x1P+2", 4.0},   {"inf", inf},      {"-Infinity", -inf},
      {"+INF", inf},     {"1e308", 1e308},  {"4.9e-324", 4.9e-324},
      {"1e-400", 0.0},   {"-2e-324", -0.0}, {"1e400", {}},
      {"-1e400", {}},    {"0x1p2000", {}},  {"1e99999999999999999999", {}},
      {"", {}},          {".", {}},         {"e5", {}},
      {"1e", {}},        {"1e+", {}},       {"0x1", {}},
      {"0x", {}},        {"0xp1", {}},      {"1p4", {}},
      {"1.2.3", {}},     {"1_000", {}},     {" 1", {}},
      {"1 ", {}},        {"1,5", {}},       {"--1", {}},
      {"+nan", {}},      {"-nan", {}},      {"nan(1)", {}},
      {"infin", {}},     {"[N/A]", {}},
  };
  for (const auto& c : cases) {
    auto got = readFloat64(c.Text);
    if (!c.Want) {
      // The text after << is only built when the expectation fails, that is when got holds a
      // value, so *got is read only then.
      EXPECT_FALSE(got) << quote(c.Text) << " read as " << *got;
      continue;
    }
    ASSERT_TRUE(got) << quote(c.Text);
    EXPECT_EQ(*got, *c.Want) << quote(c.Text);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is compared on its own; "-2e-324"
    // underflows to -0.0 and keeps its sign.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.Want)) << quote(c.Text);
  }
  // NaN never compares equal to itself, so the plain spellings are checked with isnan apart from
  // the table.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto got = readFloat64(nan);
    ASSERT_TRUE(got) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
  }
}

TEST(ParseOptionalFloat, Table) {
  struct {
    std::string Text;
    bool Fails;
    // On success the optional itself is compared, so an absent Want requires an absent result, not
    // a zero.
    std::optional<double> Want;
  } cases[] = {
      {"", false, {}},
      {"  ", false, {}},
      {"N/A", false, {}},
      {"n/a", false, {}},
      {" N/a ", false, {}},
      {"0", false, 0.0},
      {"45.5 ", false, 45.5},
      {"-100000", false, -100000.0},
      {"100000", false, 1e5},
      {"100000.5", true, {}},
      {"-100000.5", true, {}},
      {"inf", true, {}},
      {"-infinity", true, {}},
      {"1e400", true, {}},
      {"NA", true, {}},
      {"12 W", true, {}},
      {"0x1p4", false, 16.0},
      // What real drivers print for a figure a GPU cannot give, in any letter case.
      {"[N/A]", false, {}},
      {" [n/a]\t", false, {}},
      {"[Not Supported]", false, {}},
      {"[NOT SUPPORTED]", false, {}},
      {"[Unknown Error]", false, {}},
      {"[unknown error]", false, {}},
      {"[Insufficient Permissions]", false, {}},
      {"\r\n[insufficient permissions] ", false, {}},
      // Anything else in brackets, or a marker cut or padded inside, still fails.
      {"[N/A]x", true, {}},
      {"[N/A", true, {}},
      {"N/A]", true, {}},
      {"[ N/A ]", true, {}},
      {"[]", true, {}},
      {"Not Supported", true, {}},
      {"[Not  Supported]", true, {}},
      {"[GPU requires reset]", true, {}},
      {"[[N/A]]", true, {}},
  };
  for (const auto& c : cases) {
    auto got = parseOptionalFloat(c.Text);
    if (c.Fails) {
      ASSERT_FALSE(got) << quote(c.Text);
      // The trimmed text.
      EXPECT_EQ(errorText(got.error()), "invalid NVIDIA telemetry value " + quote(trimSpace(c.Text)));
      continue;
    }
    ASSERT_TRUE(got) << quote(c.Text) << ": " << errorText(got.error());
    EXPECT_EQ(*got, c.Want) << quote(c.Text);
  }
  // NaN passes the range check, and surrounding blanks are trimmed first; the outer check is the
  // result, the inner one that the figure is present.
  auto nan = parseOptionalFloat(" nAn ");
  ASSERT_TRUE(nan && *nan);
  EXPECT_TRUE(std::isnan(**nan));
}

// Seven fields with blanks after the commas; the blanks are trimmed from every field.
const std::string gpuA = "GPU-a, NVIDIA GeForce RTX 4090, 24564, 1200, 35, 51, 120.5\n";
// Every optional figure is a bracketed marker, so the row is accepted with three absent figures.
const std::string gpuB = "GPU-b, NVIDIA GeForce RTX 3080, 10240, 0, [N/A], [N/A], [N/A]\n";

TEST(ParseGPUOutput, ReadsEveryField) {
  // Second row: the UUID and the quoted name are trimmed, the quoted comma stays in the name, an
  // empty field is absent, power -5 is within range and CRLF ends the row. The third row has no
  // final line break and is still read.
  auto got = parseGPUOutput(gpuA + "GPU-b , \"Quadro, RTX \",10240,10240,N/A,,  -5 \r\nGPU-a,x,1,0,nan,0,0");
  ASSERT_TRUE(got) << errorText(got.error());
  ASSERT_EQ(got->size(), 3u);
  const gpuReading& a = (*got)[0];
  EXPECT_EQ(a.UUID, "GPU-a");
  EXPECT_EQ(a.Name, "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(a.MemoryTotalMB, 24564);
  EXPECT_EQ(a.MemoryUsedMB, 1200);
  EXPECT_EQ(a.UtilizationPercent, 35.0);
  EXPECT_EQ(a.TemperatureC, 51.0);
  EXPECT_EQ(a.PowerWatts, 120.5);
  const gpuReading& b = (*got)[1];
  EXPECT_EQ(b.UUID, "GPU-b");
  EXPECT_EQ(b.Name, "Quadro, RTX");
  EXPECT_EQ(b.MemoryUsedMB, 10240);
  EXPECT_FALSE(b.UtilizationPercent);
  EXPECT_FALSE(b.TemperatureC);
  EXPECT_EQ(b.PowerWatts, -5.0);
  // The same identifier again is a reading of its own; not-a-number utilization passes.
  EXPECT_EQ((*got)[2].UUID, "GPU-a");
  ASSERT_TRUE((*got)[2].UtilizationPercent);
  EXPECT_TRUE(std::isnan(*(*got)[2].UtilizationPercent));
}

// The table shows how rows are filtered. Lines with a field count other than seven are skipped,
// such as warnings or an unquoted comma that makes eight fields, and so are rows whose first field
// is blank, before any figure is checked. A CSV fault is reported with its line and column, and
// with no accepted row the error is "NVIDIA reported no GPUs".
TEST(ParseGPUOutput, Table) {
  struct {
    const char* Name;
    std::string Output;
    std::string WantError;  // empty: succeeds
    // Only read when WantError is empty.
    std::size_t WantCount;  // readings on success
  } cases[] = {
      {"nothing printed", "", "NVIDIA reported no GPUs", 0},
      {"only warnings", "WARNING: something odd\nsecond line, with a comma\n", "NVIDIA reported no GPUs", 0},
      {"warning with a bare quote", "WARNING: \"x\" is odd\n" + gpuA,
       "NVIDIA telemetry output could not be read: parse error on line 1, column 10: bare \" in non-quoted field", 0},
      {"unquoted comma in a name skips that row", "GPU-x, Tesla, V100, 1, 0, 1, 1, 1\n" + gpuA, "", 1},
      {"blank first field skips the row even when the rest is bad", " \t, x, bad, bad, bad, bad, bad\n" + gpuA, "", 1},
      {"memory bounds", "g,n,0,0,0,100,0\ng,n,2000000,2000000,100,-100000,100000\n", "", 2},
      {"total above the bound", "g,n,2000001,0,,,\n", "invalid NVIDIA memory value \"2000001\"", 0},
      {"negative used", "g,n,10,-1,,,\n", "invalid NVIDIA memory value \"-1\"", 0},
      {"empty memory field", "g,n,,0,,,\n", "invalid NVIDIA memory value \"\"", 0},
      {"memory text keeps its trailing blank", "g,n, 12x ,0,,,\n", "invalid NVIDIA memory value \"12x \"", 0},
      {"optional text is trimmed", "g,n,1,0,, 12x ,\n", "invalid NVIDIA telemetry value \"12x\"", 0},
      {"used above total", "g, RTX A ,10,11,,,\n", "NVIDIA reported VRAM usage above total for \"RTX A\"", 0},
      {"utilization above 100", "g,RTX,10,1,100.5,,\n", "invalid GPU utilization for \"RTX\"", 0},
      {"utilization below 0", "g,RTX,10,1,-0.5,,\n", "invalid GPU utilization for \"RTX\"", 0},
      {"utilization infinite", "g,RTX,10,1,inf,,\n", "invalid NVIDIA telemetry value \"inf\"", 0},
      {"temperature above the bound", "g,RTX,10,1,,100000.5,\n", "invalid NVIDIA telemetry value \"100000.5\"", 0},
      {"power out of range", "g,RTX,10,1,,,1e400\n", "invalid NVIDIA telemetry value \"1e400\"", 0},
      {"bracketed N/A is absent", gpuB, "", 1},
      {"bracketed N/A in memory fails", "g,NVIDIA GB10,[N/A],[N/A],0,36,3.86\n",
       "invalid NVIDIA memory value \"[N/A]\"", 0},
      {"memory checked before a bad optional figure", "g,RTX,[N/A],0,[Bad],,\n",
       "invalid NVIDIA memory value \"[N/A]\"", 0},
      {"used checked before optional figures", "g,RTX,10,11,bad,,\n",
       "NVIDIA reported VRAM usage above total for \"RTX\"", 0},
      {"total checked before used", "g,RTX,x,y,,,\n", "invalid NVIDIA memory value \"x\"", 0},
      {"all optional figures before utilization range", "g,RTX,10,1,150,,watts\n",
       "invalid NVIDIA telemetry value \"watts\"", 0},
      {"a bad second row fails the whole read", gpuA + "g,RTX,10,11,,,\n",
       "NVIDIA reported VRAM usage above total for \"RTX\"", 0},
      {"a bad row comes before a later CSV fault", "g,RTX,10,11,,,\nbad\"quote\n",
       "NVIDIA reported VRAM usage above total for \"RTX\"", 0},
      {"name with a quoted comma", "GPU-q,\"Tesla, V100\",1,0,,,\n", "", 1},
  };
  for (const auto& c : cases) {
    auto got = parseGPUOutput(c.Output);
    // Cases expecting an error take the second branch and compare its text exactly.
    if (c.WantError.empty() && c.WantCount > 0) {
      ASSERT_TRUE(got) << c.Name << ": " << errorText(got.error());
      EXPECT_EQ(got->size(), c.WantCount) << c.Name;
    } else if (!c.WantError.empty()) {
      ASSERT_FALSE(got) << c.Name;
      EXPECT_EQ(errorText(got.error()), c.WantError) << c.Name;
    }
  }
}

// A record of millions of fields is skipped like any record past seven.
TEST(ParseGPUOutput, HugeRecordsAreSkipped) {
  // 4,000,000 commas make one record of 4,000,001 empty fields, which is skipped, so only gpuA's
  // row is read.
  auto commas = parseGPUOutput(std::string(4'000'000, ',') + "\n" + gpuA);
  ASSERT_TRUE(commas) << errorText(commas.error());
  EXPECT_EQ(commas->size(), 1u);
  // Seven commas before the quoted field make eight fields, so the row is skipped despite its size
  // and no GPU remains.
  auto quoted = parseGPUOutput("GPU-b,RTX,10,1,,,,\"" + std::string(1'000'000, 'x') + "\"\n");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(errorText(quoted.error()), "NVIDIA reported no GPUs");
}

// A field quoted in a message is cut after 512 bytes, at a character boundary.
TEST(ParseGPUOutput, HugeFieldsAreCutInMessages) {
  // The quoted memory field holds 1,000,000 control bytes. The message shows the first 512, each
  // escaped as \x01, and counts 1,000,000 - 512 = 999,488 raw bytes as left out.
  const std::string control(1'000'000, '\x01');
  auto memory = parseGPUOutput("g,n,\"" + control + "\",0,,,\n");
  ASSERT_FALSE(memory);
  std::string escaped;
  for (int i = 0; i < 512; ++i) escaped += "\\x01";
  EXPECT_EQ(errorText(memory.error()), "invalid NVIDIA memory value \"" + escaped + "\"... (999488 more bytes)");
  // Used 2 above total 1 raises the VRAM error. A cut at 512 bytes would split the two-byte
  // character after the 511 n's, so 511 bytes are kept and 2 + 100 = 102 are counted as more.
  const std::string name = std::string(511, 'n') + "\xC3\xA4" + std::string(100, 'n');
  auto vram = parseGPUOutput("g," + name + ",1,2,,,\n");
  ASSERT_FALSE(vram);
  EXPECT_EQ(errorText(vram.error()),
            "NVIDIA reported VRAM usage above total for \"" + std::string(511, 'n') + "\"... (102 more bytes)");
}

}  // namespace
}  // namespace brackwen
