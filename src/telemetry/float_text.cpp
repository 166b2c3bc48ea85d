#include "telemetry/float_text.h"

#include <charconv>
#include <limits>

namespace brackwen {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameLetters(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

bool isDigit(char c, bool hex) {
  char l = lower(c);
  return (c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f');
}

}  // namespace

std::optional<double> readFloat64(std::string_view text) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  bool negative = false;
  bool signed_ = !text.empty() && (text.front() == '+' || text.front() == '-');
  std::string_view body = text;
  if (signed_) {
    negative = text.front() == '-';
    body.remove_prefix(1);
  }
  if (sameLetters(body, "inf") || sameLetters(body, "infinity")) return negative ? -infinity : infinity;
  if (!signed_ && sameLetters(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  bool hex = body.size() >= 2 && body[0] == '0' && lower(body[1]) == 'x';
  std::string_view number = hex ? body.substr(2) : body;

  // Mantissa: digits with at most one point. For the out-of-range case below,
  // note the digit count before the point and where the first non-zero is.
  std::size_t pos = 0, digits = 0, wholeDigits = 0;
  std::optional<std::size_t> firstNonZero;
  bool point = false;
  for (; pos < number.size(); ++pos) {
    char c = number[pos];
    if (isDigit(c, hex)) {
      if (c != '0' && !firstNonZero) firstNonZero = digits;
      ++digits;
      if (!point) ++wholeDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;

  // Exponent: required after a hexadecimal mantissa, optional otherwise.
  long long exponent = 0;
  if (pos < number.size() && lower(number[pos]) == (hex ? 'p' : 'e')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) negativeExponent = number[pos++] == '-';
    std::size_t start = pos;
    for (; pos < number.size() && number[pos] >= '0' && number[pos] <= '9'; ++pos) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[pos] - '0');
    }
    if (pos == start) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  } else if (hex) {
    return std::nullopt;
  }
  if (pos != number.size()) return std::nullopt;

  double value = 0;
  auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), value,
                                        hex ? std::chars_format::hex : std::chars_format::general);
  if (problem == std::errc::result_out_of_range && firstNonZero) {
    // Too large or too small: the sign of the order of magnitude tells which.
    long long order = static_cast<long long>(wholeDigits) - static_cast<long long>(*firstNonZero) - 1;
    if (hex) order *= 4;
    if (order + exponent > 0) return std::nullopt;
    value = 0;
  } else if (problem != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace brackwen
