#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "base/ascii.h"
#include "base/json.h"
#include "base/text.h"

namespace brackwen {

namespace {

// A resource limit, not a rule of JSON: a deeper document is well-formed, but
// it is refused before its nesting can cost much memory or time.
constexpr int maxDepth = 1000;

// The code unit of the four hexadecimal digits at text[pos], or -1.
long hex4At(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return -1;
  long unit = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Bytes of the number at text[pos]: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
// or 0 when there is none.
std::size_t numberLength(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i - pos;
}

// The text as the parser gets it. The parser refuses two things that are
// well-formed JSON: an escaped lone surrogate ("\udead") and a number beyond
// the range of a double (1e400). The first is rewritten as "\ufffd", the
// replacement character; the second as a zero with an exponent ("0e000"),
// which fills no integer field either, and its own text is kept for messages.
// Rewrites keep the length, so byte positions in messages stay right.
struct parserInput {
  std::string Rewritten;  // empty when the text needs no rewrite
  // Document-order index of each rewritten number among all numbers, and its text.
  std::vector<std::pair<std::size_t, std::string>> Numbers;
};

parserInput prepareInput(std::string_view text) {
  parserInput input;
  auto put = [&](std::size_t pos, std::string_view replacement) {
    if (input.Rewritten.empty()) input.Rewritten.assign(text);
    input.Rewritten.replace(pos, replacement.size(), replacement);
  };
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"';) {
        if (text[i] != '\\') {
          ++i;
        } else if (i + 1 < text.size() && text[i + 1] == 'u' && hex4At(text, i + 2) >= 0) {
          long unit = hex4At(text, i + 2);
          bool high = unit >= 0xD800 && unit <= 0xDBFF;
          if (high && text.substr(i + 6, 2) == "\\u") {
            long next = hex4At(text, i + 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
              i += 12;  // a pair
              continue;
            }
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) put(i, "\\ufffd");
          i += 6;
        } else {
          i += 2;  // any other escape; a bad one is the parser's to report
        }
      }
      ++i;
    } else if (c == '-' || isDigit(c)) {
      std::size_t length = numberLength(text, i);
      if (length == 0) {
        ++i;  // not a number: the parser reports it
        continue;
      }
      std::string number(text.substr(i, length));
      // The parser's own conversion, so that both agree on what overflows.
      if (std::isinf(std::strtod(number.c_str(), nullptr))) {
        std::string zero = "0e" + std::string(length - 2, '0');  // an overflowing number has 3 bytes or more
        put(i, zero);
        input.Numbers.emplace_back(numbers, std::move(number));
      }
      ++numbers;
      i += length;
    } else {
      ++i;
    }
  }
  return input;
}

// Indexes 1 to 3 match the alternatives of jsonField::Target; a double fits no field.
using stagedValue = std::variant<std::monostate, bool, std::string, std::int64_t, double>;

const char* fieldKind(const jsonField& field) {
  switch (field.Target.index()) {
    case 0: return "boolean";
    case 1: return "text";
    default: return "integer";
  }
}

// Receives the parser's events. Values go to a staging area that readJSON
// copies to the fields only when the whole text has been read without fault.
struct fieldReader {
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  std::span<const jsonField> Fields;
  std::vector<stagedValue> Staged;
  std::span<const std::pair<std::size_t, std::string>> Rewritten;  // see parserInput
  std::size_t Numbers = 0;                                         // numbers seen so far
  std::size_t TextSize = 0;
  int Depth = 0;
  std::optional<std::size_t> Current;  // the field the pending member selects
  std::optional<error> Fault;          // first wrong type; reading goes on to check the syntax
  std::optional<error> Stop;           // reading broken off (syntax, depth)

  // A member value at the top object's level that selects a field.
  bool selected() const { return !Fault && Depth == 1 && Current; }

  void wrongType(const std::string& what) {
    const jsonField& field = Fields[*Current];
    // The field's name is ours, not outside text: written as it is.
    Fault = makeError("cannot read " + what + " into the " + fieldKind(field) + " field \"" + std::string(field.Name) +
                      "\"");
  }

  // A value that is not an object or array; null is the monostate.
  bool scalar(const char* what, stagedValue value) {
    if (Fault) return true;
    if (Depth == 0) {
      if (value.index() != 0) Fault = makeError(std::string("expected a JSON object, found ") + what);
      return true;
    }
    if (!selected() || value.index() == 0) return true;  // null leaves the field
    if (Fields[*Current].Target.index() + 1 != value.index()) {
      wrongType(what);
    } else {
      Staged[*Current] = std::move(value);
    }
    return true;
  }

  bool null() { return scalar("null", std::monostate{}); }
  bool boolean(bool v) { return scalar("a boolean", v); }
  bool string(std::string& v) { return scalar("a string", std::move(v)); }
  bool number_integer(std::int64_t v) {
    ++Numbers;
    return scalar("a number", v);
  }
  bool number_unsigned(std::uint64_t v) {
    ++Numbers;
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar("a number", static_cast<std::int64_t>(v));
    }
    return fraction(0, std::to_string(v));
  }
  bool number_float(double v, const std::string& text) {
    std::size_t index = Numbers++;
    if (!Rewritten.empty() && Rewritten.front().first == index) {
      std::string original = Rewritten.front().second;
      Rewritten = Rewritten.subspan(1);
      return fraction(v, original);
    }
    return fraction(v, text);
  }
  // A fraction, an exponent, or an integer beyond 64 bits: never an integer field.
  bool fraction(double v, const std::string& text) {
    if (selected() && Fields[*Current].Target.index() == 2) {
      wrongType("the number " + outsideText(text));
      return true;
    }
    return scalar("a number", v);
  }
  bool binary(binary_t&) { return true; }

  bool open(const char* what, bool object) {
    if (Depth >= maxDepth) {
      Stop = makeError("JSON nesting is deeper than " + std::to_string(maxDepth) + " levels");
      return false;
    }
    if (!Fault && Depth == 0 && !object) Fault = makeError(std::string("expected a JSON object, found ") + what);
    if (selected()) wrongType(what);
    ++Depth;
    Current.reset();
    return true;
  }
  bool start_object(std::size_t) { return open("an object", true); }
  bool start_array(std::size_t) { return open("an array", false); }
  bool end_object() {
    --Depth;
    Current.reset();
    return true;
  }
  bool end_array() {
    --Depth;
    Current.reset();
    return true;
  }

  bool key(std::string& name) {
    if (Depth != 1) return true;
    Current.reset();
    for (std::size_t i = 0; i < Fields.size() && !Current; ++i) {
      if (Fields[i].Name == name) Current = i;
    }
    for (std::size_t i = 0; i < Fields.size() && !Current; ++i) {
      if (equalFold(Fields[i].Name, name)) Current = i;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    std::string what = ex.what();
    if (position > TextSize || what.find("unexpected end of input") != std::string::npos ||
        what.find("empty input") != std::string::npos) {
      Stop = makeError("unexpected end of JSON input");
      return false;
    }
    // nlohmann's text reads "... syntax error while parsing value - invalid literal; last read: 'x'".
    std::string detail = what;
    if (std::size_t dash = what.find(" - "); dash != std::string::npos) detail = what.substr(dash + 3);
    if (std::size_t last = detail.find("; last read:"); last != std::string::npos) detail.erase(last);
    Stop = makeError("syntax error at byte " + std::to_string(position) + ": " + detail);
    return false;
  }
};

}  // namespace

status readJSON(std::string_view text, std::span<const jsonField> fields) {
  // nlohmann would skip a byte-order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("syntax error at byte 1: unexpected byte-order mark");
  parserInput input = prepareInput(text);
  if (!input.Rewritten.empty()) text = input.Rewritten;
  fieldReader reader;
  reader.Fields = fields;
  reader.Staged.resize(fields.size());
  reader.TextSize = text.size();
  reader.Rewritten = input.Numbers;
  try {
    bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader,
                                        nlohmann::json::input_format_t::json, true, false);
    if (!ok && !reader.Stop) reader.Stop = makeError("JSON input could not be read");
  } catch (const std::exception& ex) {
    return fail(std::string("JSON input could not be read: ") + ex.what());
  }
  if (reader.Stop) return fail(*reader.Stop);
  if (reader.Fault) return fail(*reader.Fault);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const stagedValue& v = reader.Staged[i];
    if (v.index() == 0) continue;
    std::visit(
        [&v](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          *target = std::get<T>(v);
        },
        fields[i].Target);
  }
  return {};
}

}  // namespace brackwen
