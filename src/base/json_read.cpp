#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "base/json.h"
#include "base/text.h"

namespace brackwen {

namespace {

// Deeper documents are refused before they can cost much memory.
constexpr int maxDepth = 1000;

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
  std::size_t TextSize = 0;
  int Depth = 0;
  std::optional<std::size_t> Current;  // the field the pending member selects
  std::optional<error> Fault;           // first wrong type; reading goes on to check the syntax
  std::optional<error> Stop;            // reading broken off (syntax, depth)

  // A member value at the top object's level that selects a field.
  bool selected() const { return !Fault && Depth == 1 && Current; }

  void wrongType(const std::string& what) {
    const jsonField& field = Fields[*Current];
    Fault = makeError("cannot read " + what + " into the " + fieldKind(field) + " field " + quote(field.Name));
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
  bool number_integer(std::int64_t v) { return scalar("a number", v); }
  bool number_unsigned(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return number_integer(static_cast<std::int64_t>(v));
    }
    return number_float(0, std::to_string(v));
  }
  bool number_float(double v, const std::string& text) {
    // A fraction, an exponent, or an integer beyond 64 bits: never an integer field.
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
  bool end_object() { --Depth; Current.reset(); return true; }
  bool end_array() { --Depth; Current.reset(); return true; }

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

  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::json::exception& ex) {
    std::string what = ex.what();
    if (position > TextSize || what.find("unexpected end of input") != std::string::npos ||
        what.find("empty input") != std::string::npos) {
      Stop = makeError("unexpected end of JSON input");
      return false;
    }
    if (ex.id == 406) {  // a number beyond the range of a double
      Stop = makeError("JSON number out of range at byte " + std::to_string(position) + ": " + outsideText(lastToken));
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
  fieldReader reader;
  reader.Fields = fields;
  reader.Staged.resize(fields.size());
  reader.TextSize = text.size();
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
