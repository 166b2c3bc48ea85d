// ASCII character classes and letter case, for the grammars that are ASCII by
// definition: URLs, JSON, the numbers nvidia-smi prints. A byte of 0x80 or
// above is in no class here and keeps its case. Letter case of Unicode text
// (names in config.json, the user's answers) is text.h's equalFold instead.
#pragma once

#include <string>
#include <string_view>

namespace brackwen {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of a hexadecimal digit in either case, or -1 for any other byte.
constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool isHex(char c) { return hexValue(c) >= 0; }

// "A" to "Z" as "a" to "z"; every other byte as it is.
constexpr char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

}  // namespace brackwen
