/*
 * Makes arbitrary bytes printable and formats Unix seconds as UTC timestamps. printable walks the
 * text once: it keeps ASCII printables and well-formed UTF-8 sequences (as judged by
 * sequenceLength), doubles backslashes, and writes other bytes as \xNN escapes. nowRFC3339 reads
 * the clock through nowSeconds and formats the result with rfc3339.
 */
#include <cstdio>
#include <ctime>

#include "service.h"

namespace devserver {

namespace {

// The length of the UTF-8 sequence that starts at text[at], or 0 when none
// starts there.
std::size_t sequenceLength(const std::string& text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // Continuation bytes 0x80–0xBF and the leads C0 and C1 get 0 here, so they are escaped byte by
  // byte.
  std::size_t n = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
  if (lead > 0xf4 || n == 0 || at + n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  }
  // This is in range because n is at least 2 at this point.
  unsigned char second = byte(at + 1);
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) ||
      (lead == 0xf4 && second > 0x8f)) {
    return 0;
  }
  return n;
}

std::string escape(const char* format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  // at always moves past a whole sequence, so a continuation byte is only seen alone when its
  // sequence was rejected.
  for (std::size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\\') {
      out += "\\\\";
      ++at;
    } else if (c < 0x20 || c == 0x7f) {
      out += escape("\\x%02x", c);
      ++at;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++at;
    } else if (std::size_t n = sequenceLength(text, at); n == 0) {
      out += escape("\\x%02x", c);
      ++at;
    } else if (c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
      out += escape("\\u%04x", static_cast<unsigned char>(text[at + 1]));
      at += 2;
    } else {
      out.append(text, at, n);
      at += n;
    }
  }
  return out;
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string rfc3339(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string nowRFC3339() { return rfc3339(nowSeconds()); }

}  // namespace devserver
