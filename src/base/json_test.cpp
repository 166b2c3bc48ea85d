/*
 * Tests writeJSON and readJSON. The write tests cover number formatting, integer output, failure
 * on non-finite numbers at any depth, string escaping, and member order for sorted objects versus
 * declared-order records. The read tests bind named fields to variables through jsonField pointers
 * and check what gets filled, how keys are matched, which inputs fail with which message, that
 * fields stay unchanged when reading fails, the nesting limit, and numbers too large for a double.
 * The helpers written and read turn each call into a string or a filled reply, so every case runs
 * from a table in a loop.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace brackwen {
namespace {

// Puts the error into the returned string, so a write that fails shows up as a mismatch against
// the wanted text rather than stopping the test.
std::string written(const jsonValue& v) {
  auto out = writeJSON(v);
  return out ? *out : "error: " + out.error().Message;
}

// The cases cover both notations: plain text from 1e-6 up to just below 1e21, and exponent form
// outside that range. They also show that the shortest digits that read back are padded with
// zeros, so 123456789012345678901.0 becomes 123456789012345680000.
TEST(JSONWrite, Numbers) {
  struct {
    double in;
    std::string want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {42, "42"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1.25e-7, "-1.25e-7"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {72.3, "72.3"},
      {100000, "100000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.in), c.want) << c.want;
    // Every form reads back to the same value.
    if (c.in != 0) {
      // Both zeros are skipped, so this round trip never checks the sign that -0 keeps.
      EXPECT_EQ(nlohmann::json::parse(c.want).get<double>(), c.in) << c.want;
    }
  }
}

// Whole numbers held as int64 are written with all their digits and never in exponent form, across
// the full range down to the minimum.
TEST(JSONWrite, IntegersArePlain) {
  EXPECT_EQ(written(jsonArray{0, -1, std::int64_t{9223372036854775807}, std::numeric_limits<std::int64_t>::min()}),
            "[0,-1,9223372036854775807,-9223372036854775808]");
}

// The error must surface whether the bad number is the top value, is nested in arrays or objects,
// or is held in an optional record field.
TEST(JSONWrite, NonFiniteNumbersFailAtAnyDepth) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const jsonValue cases[] = {
      nan,
      -inf,
      jsonArray{1, jsonArray{inf}},
      jsonObject{{"a", 1}, {"b", jsonObject{{"c", nan}}}},
      jsonRecord{{"utilizationPercent", std::optional<double>(nan)}},
  };
  for (const auto& c : cases) {
    auto out = writeJSON(c);
    // The streamed *out is evaluated only when the assertion fails, which is exactly when out
    // holds text rather than an error.
    ASSERT_FALSE(out) << *out;
    EXPECT_NE(out.error().Message.find("JSON number"), std::string::npos) << out.error().Message;
  }
  EXPECT_EQ(writeJSON(inf).error().Message, "cannot write +Inf as a JSON number");
  EXPECT_EQ(writeJSON(nan).error().Message, "cannot write NaN as a JSON number");
}

TEST(JSONWrite, StringEscapes) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"/", R"("/")"},
      {"Grüße ✓ 😀", "\"Grüße ✓ 😀\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xC3", R"("\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},         // a real U+FFFD stays as it is
  };
  // quote shows the input with its control bytes escaped when a case fails.
  for (const auto& c : cases) EXPECT_EQ(written(c.in), c.want) << quote(c.in);
}

// Object members come out in byte order of their keys, so uppercase sorts before lowercase, a key
// comes before its longer extensions, and a key starting above ASCII comes last. Record members
// keep their declared order; an empty optional writes null and a set one writes its number.
TEST(JSONWrite, ObjectsSortedRecordsInOrder) {
  jsonObject object;
  object["zeta"] = 1;
  object["Zeta"] = 2;
  object["alpha"] = jsonArray{};
  object["\xC3\xA4"] = true;  // bytes above ASCII sort last
  object["a"] = nullptr;
  EXPECT_EQ(written(object), R"({"Zeta":2,"a":null,"alpha":[],"zeta":1,"ä":true})");

  jsonRecord record{{"uuid", "GPU-1"},
                    {"name", "A <B>"},
                    {"memoryTotalMb", std::int64_t{8192}},
                    {"utilizationPercent", std::optional<double>()},
                    {"temperatureC", std::optional<double>(41)}};
  EXPECT_EQ(written(jsonObject{{"gpus", jsonArray{record}}, {"empty", jsonObject{}}}),
            R"({"empty":{},"gpus":[{"uuid":"GPU-1","name":"A \u003cB\u003e","memoryTotalMb":8192,)"
            R"("utilizationPercent":null,"temperatureC":41}]})");
}

// A sample target for readJSON. fields() pairs each key with a pointer into this very instance, so
// the list is valid only for the object it was taken from.
struct reply {
  bool Accepted = false;
  std::string Message;
  std::int64_t Interval = 0;
  std::vector<jsonField> fields() { return {{"accepted", &Accepted}, {"message", &Message}, {"interval", &Interval}}; }
};

// Takes r by value so a caller can pass starting values. The fields are bound to this copy, which
// is returned only if reading succeeds; otherwise the error is passed on.
result<reply> read(std::string_view text, reply r = {}) {
  auto fields = r.fields();
  if (auto ok = readJSON(text, fields); !ok) return fail(ok.error());
  return r;
}

// The cases show what reading accepts: surrounding whitespace, a top-level null that fills
// nothing, keys matched regardless of case, the last of duplicate keys winning, null leaving a
// field alone, unknown and nested members skipped, escapes decoded, and the full int64 range.
// Numbers beyond a double and lone escaped surrogates are tolerated, and in a text field each lone
// surrogate becomes U+FFFD.
TEST(JSONRead, FillsFields) {
  struct {
    std::string in;
    bool accepted;
    std::string message;
    std::int64_t interval;
  } cases[] = {
      {R"({"accepted":true,"message":"ok","interval":60})", true, "ok", 60},
      {" \t\r\n{ \"accepted\" : true } \n", true, "", 0},
      {"null", false, "", 0},
      {" null ", false, "", 0},
      {"{}", false, "", 0},
      {R"({"ACCEPTED":true,"Message":"m","INTERVAL":5})", true, "m", 5},
      {R"({"message":"a","message":"b"})", false, "b", 0},
      {R"({"message":"a","MESSAGE":"b","message":null})", false, "b", 0},
      {R"({"accepted":null,"message":null,"interval":null})", false, "", 0},
      {R"({"message_":"x","mess-age":"y","other":{"message":"z","deep":[[{"a":[1,{}]}]]},"n":[1.5,-1e300]})", false, "",
       0},
      {R"({"message":"\u00e4\ud83d\ude00\n"})", false, "ä😀\n", 0},
      {R"({"interval":-0})", false, "", 0},
      {R"({"interval":9223372036854775807})", false, "", 9223372036854775807},
      {R"({"interval":-9223372036854775808})", false, "", std::numeric_limits<std::int64_t>::min()},
      {R"({"interval":-60})", false, "", -60},
      // Well-formed JSON that no double or UTF-8 text holds as it stands: a
      // number past the range of a double, an escaped surrogate without its
      // partner.
      {R"({"accepted":true,"x":1e400})", true, "", 0},
      {R"({"x":-1E+400,"interval":5})", false, "", 5},
      {R"({"x":[1e400,{"y":-0.5e999}],"interval":5})", false, "", 5},
      {R"({"x":)" + std::string(400, '9') + R"(,"interval":5})", false, "", 5},
      {R"({"x":1e-400,"interval":5})", false, "", 5},  // underflow reads as 0
      {R"({"x":"\udead","interval":5})", false, "", 5},
      {R"({"\udead":1,"interval":5})", false, "", 5},
      {R"({"message":"a\udeadb"})", false, "a\uFFFDb", 0},
      {R"({"message":"\ud800"})", false, "\uFFFD", 0},
      {R"({"message":"\uDC00\uD800"})", false, "\uFFFD\uFFFD", 0},
      {R"({"message":"\ud800\u0041"})", false, "\uFFFDA", 0},
      {R"({"message":"\ud83d\ude00\ud83d"})", false, "\U0001F600\uFFFD", 0},
      {R"({"message":"\\udead"})", false, "\\udead", 0},  // an escaped backslash, then plain letters
      {R"({"message":"\"\udead"})", false, "\"\uFFFD", 0},
  };
  for (const auto& c : cases) {
    auto r = read(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().Message;
    EXPECT_EQ(r->Accepted, c.accepted) << c.in;
    EXPECT_EQ(r->Message, c.message) << c.in;
    EXPECT_EQ(r->Interval, c.interval) << c.in;
  }
}

// Null members keep whatever the fields held before reading, here the starting values passed to
// read.
TEST(JSONRead, NullLeavesInitialValues) {
  reply start{true, "kept", 7};
  auto r = read(R"({"accepted":null,"message":null})", start);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Accepted);
  EXPECT_EQ(r->Message, "kept");
  EXPECT_EQ(r->Interval, 7);
}

// An exact key match wins over a case-folded one. "Name" fills only upper, while "name" and then
// "NAME" both land in lower, and the later value overwrites the earlier.
TEST(JSONRead, ExactNamePreferredOverFoldedName) {
  std::string lower, upper;
  jsonField fields[] = {{"name", &lower}, {"Name", &upper}};
  ASSERT_TRUE(readJSON(R"({"Name":"U","name":"l","NAME":"x"})", fields));
  EXPECT_EQ(upper, "U");
  EXPECT_EQ(lower, "x");  // "NAME" folds to the first field in order, after "name"
}

// Syntax errors carry a byte position, a top-level value that is not an object is named by its
// JSON kind, and a wrong-typed member names the field's kind and key. An integer field takes only
// integer literals within int64, so 60.0 and 6e1 fail even though their values are whole, and the
// message quotes the number as written.
TEST(JSONRead, Errors) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"accepted":true)", "unexpected end of JSON input"},
      {"{} x", "syntax error at byte 4: invalid literal"},
      {"{}{}", "syntax error at byte 3: unexpected '{'; expected end of input"},
      {"{,}", "syntax error at byte 2: unexpected ','; expected string literal"},
      {"\xEF\xBB\xBF{}", "syntax error at byte 1: unexpected byte-order mark"},
      {"[]", "expected a JSON object, found an array"},
      {"\"text\"", "expected a JSON object, found a string"},
      {"1", "expected a JSON object, found a number"},
      {"true", "expected a JSON object, found a boolean"},
      {R"({"accepted":"true"})", "cannot read a string into the boolean field \"accepted\""},
      {R"({"accepted":1})", "cannot read a number into the boolean field \"accepted\""},
      {R"({"message":5})", "cannot read a number into the text field \"message\""},
      {R"({"message":{}})", "cannot read an object into the text field \"message\""},
      {R"({"message":["a"]})", "cannot read an array into the text field \"message\""},
      {R"({"message":false})", "cannot read a boolean into the text field \"message\""},
      {R"({"interval":"60"})", "cannot read a string into the integer field \"interval\""},
      {R"({"interval":60.0})", "cannot read the number 60.0 into the integer field \"interval\""},
      {R"({"interval":6e1})", "cannot read the number 6e1 into the integer field \"interval\""},
      {R"({"interval":60.5})", "cannot read the number 60.5 into the integer field \"interval\""},
      {R"({"interval":-0.0})", "cannot read the number -0.0 into the integer field \"interval\""},
      {R"({"interval":9223372036854775808})",
       "cannot read the number 9223372036854775808 into the integer field \"interval\""},
      {R"({"interval":-9223372036854775809})",
       "cannot read the number -9223372036854775809 into the integer field \"interval\""},
      {R"({"interval":18446744073709551616})",
       "cannot read the number 18446744073709551616 into the integer field \"interval\""},
      // A syntax error is reported even after a wrong type.
      {R"({"accepted":"x",})", "syntax error at byte 17: unexpected '}'; expected string literal"},
  };
  for (const auto& c : cases) {
    auto r = read(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message, c.want) << c.in;
  }
}

// The second read reaches "new" before failing on trailing text, yet message keeps "old". So
// fields are assigned only once the whole input has been read without error.
TEST(JSONRead, FieldsUntouchedOnFailure) {
  auto r = read(R"({"message":"new","interval":1.5})", reply{false, "old", 3});
  EXPECT_FALSE(r);
  std::string message = "old";
  jsonField fields[] = {{"message", &message}};
  EXPECT_FALSE(readJSON(R"({"message":"new"} trailing)", fields));
  EXPECT_EQ(message, "old");
}

// A hundred thousand nested arrays must fail with the depth error. 500 levels, under the limit of
// 1000, still read.
TEST(JSONRead, DeepNestingFailsCleanly) {
  std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = read(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message, "JSON nesting is deeper than 1000 levels");
  std::string ok = "{\"x\":" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_TRUE(read(ok));
}

// Where such a number selects a field it is still the wrong type, named by its
// own text; rewriting it moves no byte position.
TEST(JSONRead, OverflowInAFieldFails) {
  // A too-large number that lands in a field fails as a wrong type. Syntax errors that follow such
  // numbers or lone surrogates still report byte positions in the raw input.
  struct {
    std::string in, want;
  } cases[] = {
      {R"({"interval":1e400})", "cannot read the number 1e400 into the integer field \"interval\""},
      {R"({"x":1e400,"y":3,"interval":-2E400})", "cannot read the number -2E400 into the integer field \"interval\""},
      {R"({"message":1e400})", "cannot read a number into the text field \"message\""},
      {R"({"accepted":1e400})", "cannot read a number into the boolean field \"accepted\""},
      {R"({"x":1e400,})", "syntax error at byte 12: unexpected '}'; expected string literal"},
      {R"({"x":"\udead",})", "syntax error at byte 15: unexpected '}'; expected string literal"},
      {R"({"x":1e400e})", "syntax error at byte 11: invalid literal"},
      {R"({"x":"\uZZZZ"})", "syntax error at byte 9: invalid string: '\\u' must be followed by 4 hex digits"},
  };
  for (const auto& c : cases) {
    auto r = read(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message, c.want) << c.in;
  }
}

}  // namespace
}  // namespace brackwen
