// UTF-16 text that arrives in pieces (what a console gives one read at a
// time), handed on as UTF-8 bytes in pieces of any size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brackwen {

struct utf16Stream {
  char16_t High = 0;    // a high surrogate that ended the last piece, waiting for its pair
  std::string Pending;  // UTF-8 not yet taken
};

// Adds a piece. A surrogate pair split between two pieces is joined; an
// unpaired surrogate becomes U+FFFD.
void feedUTF16(utf16Stream& stream, std::u16string_view piece);
// The end of the text: a high surrogate still waiting becomes U+FFFD.
void endUTF16(utf16Stream& stream);
// Moves up to size bytes of UTF-8 into buffer; returns how many.
std::size_t takeUTF8(utf16Stream& stream, char* buffer, std::size_t size);

}  // namespace brackwen
