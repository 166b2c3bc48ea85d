#include "telemetry/float_text.h"

#include <charconv>
#include <limits>

#include "base/ascii.h"

namespace brackwen {

namespace {

bool sameLetters(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lowerASCII(text[i]) != word[i]) return false;
  }
  return true;
}

bool isMantissaDigit(char c, bool hex) { return hex ? isHex(c) : isDigit(c); }

// A number's text split at its sign.
struct signedText {
  bool Signed = false;
  bool Negative = false;
  std::string_view Body;  // the text after the sign
};

signedText splitSign(std::string_view text) {
  signedText out{.Body = text};
  out.Signed = !text.empty() && (text.front() == '+' || text.front() == '-');
  if (out.Signed) {
    out.Negative = text.front() == '-';
    out.Body.remove_prefix(1);
  }
  return out;
}

// "inf" and "infinity" with or without a sign, "nan" without one, in any case.
std::optional<double> readSpecial(const signedText& text) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  if (sameLetters(text.Body, "inf") || sameLetters(text.Body, "infinity")) return text.Negative ? -infinity : infinity;
  if (!text.Signed && sameLetters(text.Body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// Mantissa: digits with at most one point. For the out-of-range case of
// convert, it notes the digit count before the point and where the first
// non-zero digit is.
struct mantissaScan {
  std::size_t End = 0;  // bytes of the mantissa
  std::size_t Digits = 0;
  std::size_t WholeDigits = 0;
  std::optional<std::size_t> FirstNonZero;  // as a count of digits before it
};

mantissaScan scanMantissa(std::string_view number, bool hex) {
  mantissaScan out;
  bool point = false;
  for (; out.End < number.size(); ++out.End) {
    char c = number[out.End];
    if (isMantissaDigit(c, hex)) {
      if (c != '0' && !out.FirstNonZero) out.FirstNonZero = out.Digits;
      ++out.Digits;
      if (!point) ++out.WholeDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  return out;
}

// Exponent at pos, which moves past it: required after a hexadecimal
// mantissa, optional otherwise (0 then). Nothing when it is malformed.
std::optional<long long> scanExponent(std::string_view number, std::size_t& pos, bool hex) {
  if (pos >= number.size() || lowerASCII(number[pos]) != (hex ? 'p' : 'e')) {
    if (hex) return std::nullopt;
    return 0;
  }
  ++pos;
  bool negative = false;
  if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) negative = number[pos++] == '-';
  std::size_t start = pos;
  long long exponent = 0;
  for (; pos < number.size() && number[pos] >= '0' && number[pos] <= '9'; ++pos) {
    if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[pos] - '0');
  }
  if (pos == start) return std::nullopt;
  return negative ? -exponent : exponent;
}

// The value of the unsigned number. Out of range, a number too small becomes
// zero and one too large is refused: the sign of its order of magnitude tells
// which.
std::optional<double> convert(std::string_view number, bool hex, const mantissaScan& mantissa, long long exponent) {
  double value = 0;
  auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), value,
                                        hex ? std::chars_format::hex : std::chars_format::general);
  if (problem == std::errc::result_out_of_range && mantissa.FirstNonZero) {
    long long order = static_cast<long long>(mantissa.WholeDigits) - static_cast<long long>(*mantissa.FirstNonZero) - 1;
    if (hex) order *= 4;
    if (order + exponent > 0) return std::nullopt;
    return 0.0;
  }
  if (problem != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> readFloat64(std::string_view text) {
  signedText split = splitSign(text);
  if (auto special = readSpecial(split)) return special;
  bool hex = split.Body.size() >= 2 && split.Body[0] == '0' && lowerASCII(split.Body[1]) == 'x';
  std::string_view number = hex ? split.Body.substr(2) : split.Body;
  mantissaScan mantissa = scanMantissa(number, hex);
  if (mantissa.Digits == 0) return std::nullopt;
  std::size_t pos = mantissa.End;
  auto exponent = scanExponent(number, pos, hex);
  if (!exponent || pos != number.size()) return std::nullopt;
  auto value = convert(number, hex, mantissa, *exponent);
  if (!value) return std::nullopt;
  return split.Negative ? -*value : *value;
}

}  // namespace brackwen
