// Base64 in the standard alphabet (A-Z, a-z, 0-9, "+", "/") with "=" padding.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// The encoding of bytes, padded, on one line.
std::string encodeBase64(std::string_view bytes);

// The bytes of text. Carriage returns and line feeds are skipped wherever they
// stand; everything else must be strict: the standard alphabet, padding to a
// multiple of four characters, nothing after the padding. The unused bits of
// the last character before the padding are ignored, as common decoders do.
// The error names the offending byte offset.
result<std::string> decodeBase64(std::string_view text);

}  // namespace brackwen
