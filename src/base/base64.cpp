#include "base/base64.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brackwen {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::unexpected<error> illegalAt(std::size_t offset) {
  return fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&bytes](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 0x3F];
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t v = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[(v >> 18) & 0x3F];
    out += alphabet[(v >> 12) & 0x3F];
    out += left == 2 ? alphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

result<std::string> decodeBase64(std::string_view text) {
  // Offsets of the characters that count, line breaks left out.
  std::vector<std::size_t> at;
  at.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    if (text[i] != '=' && valueOf(text[i]) < 0) return illegalAt(i);
    at.push_back(i);
  }
  std::size_t whole = at.size() / 4 * 4;
  if (whole != at.size()) return illegalAt(at[whole]);  // an unfinished last group

  std::string out;
  out.reserve(whole / 4 * 3);
  for (std::size_t g = 0; g < whole; g += 4) {
    std::uint32_t v = 0;
    int data = 0;  // characters before the padding
    for (; data < 4; ++data) {
      char c = text[at[g + data]];
      if (c == '=') break;
      v = v << 6 | static_cast<std::uint32_t>(valueOf(c));
    }
    if (data < 4) {
      // Padding: two or three characters, then "=" up to the end of the last group.
      if (data < 2 || g + 4 != whole) return illegalAt(at[g + data]);
      if (data == 2 && text[at[g + 3]] != '=') return illegalAt(at[g + 3]);
      // The bits of the last character that no byte holds are dropped whatever
      // they are, as the common decoders do ("QR==" reads as "A").
      v <<= 6 * (4 - data);
    }
    out += static_cast<char>(v >> 16);
    if (data > 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (data > 3) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace brackwen
