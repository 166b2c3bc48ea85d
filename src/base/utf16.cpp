/*
 * Turns UTF-16 arriving in pieces into UTF-8. feedUTF16 appends decoded runes to Pending and parks
 * a trailing high surrogate in High until the next unit arrives. endUTF16 turns a still-parked one
 * into U+FFFD, and takeUTF8 drains Pending from the front.
 */
#include "base/utf16.h"

#include <algorithm>

#include "base/text.h"

namespace brackwen {

namespace {

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void feedUTF16(utf16Stream& stream, std::u16string_view piece) {
  for (char16_t unit : piece) {
    if (stream.High != 0) {
      char16_t high = stream.High;
      stream.High = 0;
      if (isLow(unit)) {
        // For example, 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        appendRune(stream.Pending, 0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{unit} - 0xDC00));
        continue;
      }
      // The parked high surrogate had no pair. The current unit still falls through and may itself
      // start a new pair.
      appendRune(stream.Pending, 0xFFFD);
    }
    if (isHigh(unit)) {
      stream.High = unit;
    } else {
      // appendRune gives U+FFFD for a lone low surrogate.
      appendRune(stream.Pending, unit);
    }
  }
}

void endUTF16(utf16Stream& stream) {
  if (stream.High == 0) return;
  stream.High = 0;
  appendRune(stream.Pending, 0xFFFD);
}

std::size_t takeUTF8(utf16Stream& stream, char* buffer, std::size_t size) {
  std::size_t n = std::min(size, stream.Pending.size());
  std::copy_n(stream.Pending.begin(), n, buffer);
  stream.Pending.erase(0, n);
  return n;
}

}  // namespace brackwen
