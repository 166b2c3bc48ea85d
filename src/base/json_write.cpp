/*
 * Serialises a jsonValue tree to compact JSON text. writeJSON hands the root to appendValue, which
 * visits the variant and recurses through arrays, objects and records, sending strings to
 * appendJSONString and doubles to appendJSONNumber. A NaN or infinite double fails the write at
 * whatever depth it sits. That failure returns at once through every level, and writeJSON then
 * drops the partial text.
 */
#include <charconv>
#include <cmath>
#include <type_traits>

#include "base/json.h"
#include "base/text.h"

namespace brackwen {

namespace {

void appendHex4(std::string& out, unsigned value) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// Declared ahead because appendMembers and appendValue call each other.
status appendValue(std::string& out, const jsonValue& value);

// Serves both the sorted map and the ordered record, since it only iterates name and value pairs.
// Keys go through the same string escaping as values.
template <class Members>
status appendMembers(std::string& out, const Members& members) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out += ',';
    first = false;
    appendJSONString(out, name);
    out += ':';
    if (auto ok = appendValue(out, value); !ok) return ok;
  }
  out += '}';
  return {};
}

status appendValue(std::string& out, const jsonValue& value) {
  return std::visit(
      [&out](const auto& v) -> status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // 24 bytes hold any int64, the longest being the 20 characters of the minimum with its
          // sign.
          char buf[24];
          out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        } else if constexpr (std::is_same_v<T, double>) {
          return appendJSONNumber(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          appendJSONString(out, v);
        } else if constexpr (std::is_same_v<T, jsonArray>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            if (auto ok = appendValue(out, v[i]); !ok) return ok;
          }
          out += ']';
        } else {  // jsonObject (sorted by the map) or jsonRecord (declared order)
          return appendMembers(out, v);
        }
        return {};
      },
      value.V);
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len;
    char32_t r = decodeRune(text, pos, len);
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029: appendHex4(out, r); break;
      default:
        if (r < 0x20 || (r == 0xFFFD && len == 1)) {  // a control, or a byte that is not UTF-8
          appendHex4(out, r);
        } else {
          out.append(text.substr(pos, len));
        }
    }
    pos += len;
  }
  out += '"';
}

// For 72.3 the scientific form is 7.23e+01: the digits become 723 with exponent 1, so the point
// goes after two digits. For 1.5e-6 the form is 1.5e-06, which gives 0. followed by five zeros and
// then 15.
status appendJSONNumber(std::string& out, double number) {
  if (std::isnan(number)) return fail("cannot write NaN as a JSON number");
  if (std::isinf(number))
    return fail(std::string("cannot write ") + (number > 0 ? "+Inf" : "-Inf") + " as a JSON number");
  // The shortest digits that read back, then placed in plain notation from 1e-6
  // up to 1e21 and in exponent notation (1e-7, 1e+21) outside.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific).ptr;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point after the first digit
  int exponent = 0;
  // from_chars rejects a leading '+', so it is stepped over; a '-' is read as part of the number.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  double magnitude = std::fabs(number);
  // Zero takes the plain branch and prints 0. This includes -0, whose sign was already written.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
    // Whole values are the digits padded with zeros, so 1e20 gives 1 followed by twenty zeros.
    out += digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
           digits.substr(static_cast<std::size_t>(exponent) + 1);
  }
  return {};
}

result<std::string> writeJSON(const jsonValue& value) {
  std::string out;
  if (auto ok = appendValue(out, value); !ok) return fail(ok.error());
  return out;
}

}  // namespace brackwen
