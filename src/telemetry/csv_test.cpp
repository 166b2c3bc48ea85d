/*
 * Tests readCSVRecord against tables of inputs. Whole inputs are compared record by record, or by
 * the text of the first error. Further tests cover a fault that only surfaces after earlier
 * records were returned, and the KeepFields limit, which counts fields past it without storing
 * them.
 */
#include "telemetry/csv.h"

#include <gtest/gtest.h>

#include <variant>

namespace brackwen {
namespace {

using records = std::vector<std::vector<std::string>>;

// All records of input, or the error text of the first fault.
std::variant<records, std::string> readAll(std::string_view input) {
  // Offset, Line and KeepFields keep their defaults, so every field is stored.
  csvReader reader{input};
  records all;
  std::vector<std::string> fields;
  for (;;) {
    result<bool> more = readCSVRecord(reader, fields);
    if (!more) return errorText(more.error());
    // An error ends the read with no records; false marks the clean end of the input.
    if (!*more) return all;
    // Each call clears fields before filling it, so a copy is pushed.
    all.push_back(fields);
  }
}

struct csvCase {
  const char* Name;
  std::string Input;
  records Want;
  // Empty means the input must read without error.
  std::string WantError;
};

TEST(CSVReader, Table) {
  const csvCase cases[] = {
      {"empty input", "", {}, ""},
      {"one field", "a", {{"a"}}, ""},
      {"last line without LF", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, ""},
      {"CRLF and a final CR", "a,b\r\nc,d\r", {{"a", "b"}, {"c", "d"}}, ""},
      {"CR inside a line stays", "a\rb,c\n", {{"a\rb", "c"}}, ""},
      {"empty lines skipped", "\n\r\na\n\n\nb\n", {{"a"}, {"b"}}, ""},
      {"blank line is one empty field", "  \n", {{""}}, ""},
      {"variable field counts", "a\nb,c,d\n,\n", {{"a"}, {"b", "c", "d"}, {"", ""}}, ""},
      {"leading white space skipped, trailing kept",
       " \ta , \xc2\xa0"
       "b \t\n",
       {{"a ", "b \t"}},
       ""},
      {"U+3000 is white space", "\xe3\x80\x80x\n", {{"x"}}, ""},
      {"blank before a quoted field",
       "  \"a,b\" ,c",
       {},
       "parse error on line 1, column 7: extraneous or missing \" in quoted-field"},
      {"quoted fields", "\"a,b\",\"c\"\"d\",\"\"\n", {{"a,b", "c\"d", ""}}, ""},
      {"leading blanks then quote", "x,  \"q\"\n", {{"x", "q"}}, ""},
      {"line break inside quotes", "\"a\nb\",c\r\nd\n", {{"a\nb", "c"}, {"d"}}, ""},
      {"CRLF inside quotes becomes LF", "\"a\r\nb\"\n", {{"a\nb"}}, ""},
      {"quoted field at end of input", "\"a\"", {{"a"}}, ""},
      {"bare quote", "ok\nab\"c,d\n", {}, "parse error on line 2, column 3: bare \" in non-quoted field"},
      {"bare quote after blanks", "x,  a\"b\n", {}, "parse error on line 1, column 6: bare \" in non-quoted field"},
      {"text after closing quote",
       "\"ab\"c\n",
       {},
       "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"unclosed quote at end",
       "a\n\"bc\n",
       {},
       "parse error on line 2, column 5: extraneous or missing \" in quoted-field"},
      {"fault on a later line of a record",
       "x\n\"a\nb\"c\n",
       {},
       "record on line 2; parse error on line 3, column 2: extraneous or missing \" in quoted-field"},
  };
  for (const auto& c : cases) {
    auto got = readAll(c.Input);
    if (c.WantError.empty()) {
      ASSERT_TRUE(std::holds_alternative<records>(got)) << c.Name << ": " << std::get<std::string>(got);
      EXPECT_EQ(std::get<records>(got), c.Want) << c.Name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.Name;
      EXPECT_EQ(std::get<std::string>(got), c.WantError) << c.Name;
    }
  }
}

TEST(CSVReader, RecordsBeforeAFaultAreReadFirst) {
  csvReader reader{"a,b\nc\"d\n"};
  std::vector<std::string> fields;
  auto first = readCSVRecord(reader, fields);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(readCSVRecord(reader, fields));
}

// Fields past KeepFields are counted, not stored; quoting rules still hold
// for them.
TEST(CSVReader, FieldsPastTheLimitAreCountedOnly) {
  struct {
    const char* Name;
    std::string Input;
    std::vector<std::string> Want;
    std::size_t WantCount;
    std::string WantError;
  } cases[] = {
      {"within", "a,b\n", {"a", "b"}, 2, ""},
      {"past", "a,b,c,d\n", {"a", "b"}, 4, ""},
      {"quoted past", "a,b,\"c,d\",\"e\n\"\"f\"\n", {"a", "b"}, 4, ""},
      {"a kept field quoted across lines", "\"a\nb\",c,d\n", {"a\nb", "c"}, 3, ""},
      {"commas only", std::string(100000, ','), {"", ""}, 100001, ""},
      {"fault past the limit", "a,b,c\"d\n", {}, 0, "parse error on line 1, column 6: bare \" in non-quoted field"},
      {"unclosed past the limit",
       "a,b,\"c\n",
       {},
       0,
       "parse error on line 1, column 8: extraneous or missing \" in quoted-field"},
  };
  for (const auto& c : cases) {
    csvReader reader{c.Input};
    reader.KeepFields = 2;
    std::vector<std::string> fields;
    auto got = readCSVRecord(reader, fields);
    if (!c.WantError.empty()) {
      ASSERT_FALSE(got) << c.Name;
      EXPECT_EQ(got.error().Message, c.WantError) << c.Name;
      continue;
    }
    ASSERT_TRUE(got && *got) << c.Name;
    EXPECT_EQ(fields, c.Want) << c.Name;
    // FieldCount covers stored and dropped fields alike.
    EXPECT_EQ(reader.FieldCount, c.WantCount) << c.Name;
  }
}

}  // namespace
}  // namespace brackwen
