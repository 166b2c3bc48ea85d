// JSON writing and reading with the system's fixed rules.
//
// Writing: compact; members of a name-to-value object (jsonObject) sorted by
// name byte by byte; members of a fixed record (jsonRecord) in declared order;
// strings escaped with \u003c, \u003e, \u0026, \u2028, \u2029 and invalid UTF-8
// as U+FFFD; integers plain; other numbers in the shortest form that reads back,
// in exponent form below 1e-6 and from 1e21; NaN and infinities fail.
//
// Reading: one JSON object (or null) into a set of bound fields. A member name
// matches a field exactly, else without regard to letter case; unknown members
// are skipped; null leaves a field unchanged; a wrong type is an error; an
// integer field takes only an integer literal that fits 64 bits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace brackwen {

struct jsonValue;
using jsonArray = std::vector<jsonValue>;
using jsonObject = std::map<std::string, jsonValue>;                // written sorted
using jsonRecord = std::vector<std::pair<std::string, jsonValue>>;  // written in order

struct jsonValue {
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, jsonArray, jsonObject, jsonRecord> V;

  jsonValue() : V(nullptr) {}
  jsonValue(std::nullptr_t) : V(nullptr) {}
  jsonValue(bool b) : V(b) {}
  jsonValue(int i) : V(static_cast<std::int64_t>(i)) {}
  jsonValue(std::int64_t i) : V(i) {}
  jsonValue(double d) : V(d) {}
  jsonValue(std::optional<double> d) : V(nullptr) {
    if (d) V = *d;
  }
  jsonValue(const char* s) : V(std::string(s)) {}
  jsonValue(std::string s) : V(std::move(s)) {}
  jsonValue(std::string_view s) : V(std::string(s)) {}
  jsonValue(jsonArray a) : V(std::move(a)) {}
  jsonValue(jsonObject o) : V(std::move(o)) {}
  jsonValue(jsonRecord r) : V(std::move(r)) {}
};

// Compact JSON text of value; fails on a number that is not finite.
result<std::string> writeJSON(const jsonValue& value);
// Appends one JSON string literal (with quotes) to out.
void appendJSONString(std::string& out, std::string_view text);
// Appends one number; fails on NaN and infinities.
status appendJSONNumber(std::string& out, double number);

// A field that a JSON member can fill.
struct jsonField {
  std::string_view Name;  // the JSON member name, such as "deviceId"
  std::variant<bool*, std::string*, std::int64_t*> Target;
};

// Reads text (exactly one JSON value, white space around it allowed) into the
// fields. The value must be an object or null. On failure no field is changed.
// An escaped lone surrogate reads as U+FFFD; a number beyond the range of a
// double fills no field, and is skipped where its member selects none.
// Documents nested deeper than 1000 levels are refused: a resource limit.
status readJSON(std::string_view text, std::span<const jsonField> fields);

}  // namespace brackwen
