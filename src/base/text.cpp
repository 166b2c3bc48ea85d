/*
 * UTF-8 helpers and the preparation of outside text for messages. decodeRune is the primitive that
 * every walk here uses, and a result of U+FFFD with length 1 marks a single byte that is not valid
 * UTF-8. outsideText and quote both pass text through prepareOutside. That step masks the secret
 * installed on this thread by the innermost live maskedSecret, then cuts after outsideTextLimit
 * bytes on a character boundary. outsideText then escapes what could break a log line, while quote
 * escapes everything non-printable inside double quotes.
 */
#include "base/text.h"

#include <algorithm>
#include <vector>

namespace brackwen {

// pos must lie inside text. Lead bytes C2–DF, E0–EF and F0–F4 start two-, three- and four-byte
// forms, and any other byte above 0x7F yields U+FFFD with length 1. For C3 A9 the rune starts as
// 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
char32_t decodeRune(std::string_view text, std::size_t pos, std::size_t& length) {
  length = 1;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t rune;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // Too few bytes remain for the form: a lone C3 at the end gives pos + 1 == size.
  if (pos + need >= text.size()) return 0xFFFD;
  for (std::size_t i = 1; i <= need; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    rune = (rune << 6) | (b & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates fail. Because length stays 1, the later
  // bytes of ED A0 80 are each decoded again, which gives three replacements.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0xFFFD;
  length = need + 1;
  return rune;
}

void appendRune(std::string& out, char32_t r) {
  // Invalid code points are written as U+FFFD, so the output is valid UTF-8.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// U+FFFD is not a space, so trimming stops at an invalid byte.
bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimLeftSpace(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len;
    char32_t r = decodeRune(text, pos, len);
    if (!isSpace(r)) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trimSpace(std::string_view text) {
  text = trimLeftSpace(text);
  // Walk forward remembering where the last non-space rune ended, so that
  // multi-byte spaces are recognised without decoding backwards.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len;
    char32_t r = decodeRune(text, pos, len);
    pos += len;
    if (!isSpace(r)) end = pos;
  }
  return text.substr(0, end);
}

// Each side advances by its own rune length, so strings of different byte lengths can still match.
// They are equal only if both run out together.
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la, lb;
    char32_t ra = decodeRune(a, i, la);
    char32_t rb = decodeRune(b, j, lb);
    // Invalid bytes only match the same invalid byte.
    bool badA = ra == 0xFFFD && la == 1, badB = rb == 0xFFFD && lb == 1;
    if (badA || badB) {
      if (!(badA && badB && a[i] == b[j])) return false;
    } else if (ra != rb && simpleFold(ra) != simpleFold(rb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

namespace {

// Only the plain space counts as printable among spaces. Controls, other spaces, the listed
// invisible and direction code points, and the private-use range E000–F8FF are escaped by
// quoteWhole.
bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == ' ') return true;
  if (isSpace(r)) return false;
  if (r == 0xAD || r == 0xFEFF || (r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F) || (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xE000 && r <= 0xF8FF)) {
    return false;
  }
  return true;
}

// Writes exactly digits lowercase hex digits, most significant first, with no prefix.
void appendHex(std::string& out, unsigned long value, int digits) {
  static const char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// The bytes of text that fit within the limit for outside text without
// splitting a character.
std::size_t outsidePrefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len;
    decodeRune(text, pos, len);
    // A character that would end past the limit is left out whole. For 511 bytes followed by é,
    // pos stops at 511.
    if (pos + len > outsideTextLimit) break;
    pos += len;
  }
  return pos;
}

void appendRest(std::string& out, std::size_t rest) {
  if (rest > 0) out += "... (" + std::to_string(rest) + " more bytes)";
}

// The secret that outside text on this thread is searched for; empty for none.
thread_local std::string_view currentSecret;

// What of an outside text enters a message: the part before the cut, with
// the secret masked, and how many bytes were cut off after it.
struct outsidePart {
  std::string Kept;
  // Counted in bytes of the masked text, which is what the message reports.
  std::size_t Rest = 0;
};

outsidePart prepareOutside(std::string_view raw) {
  // A secret shorter than minMaskedSecret is not searched for, so a short value cannot mask common
  // text.
  const std::string_view secret = currentSecret.size() >= minMaskedSecret ? currentSecret : std::string_view();
  std::string masked;
  std::vector<std::size_t> marks;  // where each mark starts in masked
  // Each occurrence, taken left to right without overlap, is replaced by secretMark, and marks
  // records where each copy of the mark starts. With no match, the raw text is used unchanged.
  if (!secret.empty() && raw.find(secret) != std::string_view::npos) {
    for (std::size_t pos = 0;;) {
      std::size_t at = raw.find(secret, pos);
      masked.append(raw.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
      if (at == std::string_view::npos) break;
      marks.push_back(masked.size());
      masked += secretMark;
      pos = at + secret.size();
    }
  }
  const std::string_view text = marks.empty() ? raw : std::string_view(masked);
  std::size_t kept = outsidePrefix(text);
  for (std::size_t mark : marks) {
    // A cut that falls inside a mark moves to the mark's end, so the mark is never split. Kept can
    // then run past the limit.
    if (mark < kept && kept < mark + secretMark.size()) kept = mark + secretMark.size();
  }
  outsidePart part{std::string(text.substr(0, kept)), text.size() - kept};
  // With nothing cut, a text that ends in the secret's first bytes is left as it is.
  if (part.Rest == 0 || secret.empty()) return part;
  // The secret's first bytes where the cut falls: the rest of it may follow
  // in what is cut off, or the text came to us cut there already.
  for (std::size_t k = std::min(secret.size() - 1, part.Kept.size()); k > 0; --k) {
    if (part.Kept.ends_with(secret.substr(0, k))) {
      part.Kept.replace(part.Kept.size() - k, k, secretMark);
      break;
    }
  }
  return part;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len;
    if (decodeRune(text, pos, len) == 0xFFFD && len == 1) return false;
    pos += len;
  }
  return true;
}

// Only the view is stored, so the secret's bytes must outlive this scope. The destructor restores
// the previous secret, which lets scopes nest.
maskedSecret::maskedSecret(std::string_view secret) : Previous(currentSecret) { currentSecret = secret; }

maskedSecret::~maskedSecret() { currentSecret = Previous; }

std::string outsideText(std::string_view raw) {
  const outsidePart part = prepareOutside(raw);
  const std::string_view text = part.Kept;
  const std::size_t kept = text.size();
  std::string out;
  out.reserve(kept + 32);
  for (std::size_t pos = 0; pos < kept;) {
    std::size_t len;
    char32_t r = decodeRune(text, pos, len);
    if (r == 0xFFFD && len == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[pos]), 2);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      appendHex(out, r, 2);
    } else if ((r >= 0x80 && r <= 0x9F) || r == 0x2028 || r == 0x2029) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  appendRest(out, part.Rest);
  return out;
}

// In double quotes with quote's escapes, all of it: nothing is cut.
std::string quoteWhole(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len;
    char32_t r = decodeRune(text, pos, len);
    if (r == 0xFFFD && len == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[pos]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(text.substr(pos, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    pos += len;
  }
  out += '"';
  return out;
}

// Outside text, which is what mostly gets quoted, is masked and cut like
// outsideText masks and cuts it.
std::string quote(std::string_view raw) {
  const outsidePart part = prepareOutside(raw);
  std::string out = quoteWhole(part.Kept);
  // The count of cut bytes follows the closing quote.
  appendRest(out, part.Rest);
  return out;
}

// Removes every trailing slash, so "/" becomes empty.
std::string withoutTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace brackwen
