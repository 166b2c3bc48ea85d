// Reading a 64-bit floating-point number from text, independent of the locale.
#pragma once

#include <optional>
#include <string_view>

namespace brackwen {

// Reads the whole text as a number: decimal with optional sign, fraction and
// exponent ("-1.5e3", ".5", "5."); hexadecimal with a p exponent ("0x1.8p4");
// "inf" and "infinity" with an optional sign, and "nan", in any letter case.
// Gives the nearest representable value: a magnitude too large for 64 bits
// does not read, one too small reads as zero. Nothing else reads (no blanks,
// no digit separators).
std::optional<double> readFloat64(std::string_view text);

}  // namespace brackwen
