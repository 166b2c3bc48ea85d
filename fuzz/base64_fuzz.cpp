// Base64: decoding never fails badly, and what decodes encodes back the same.
#include <string>
#include <string_view>

#include "base/base64.h"
#include "fuzz_check.h"

using namespace brackwen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::asText(data, size);
  fuzz::check(decodeBase64(encodeBase64(text)) == std::string(text), "decode(encode(x)) == x");
  if (auto bytes = decodeBase64(text)) {
    std::string plain;
    for (char c : text) {
      if (c != '\r' && c != '\n') plain += c;
    }
    // The unused bits of the last character before the padding are dropped
    // on decoding, so the encoder writes that character with them cleared.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (std::size_t pad = plain.find('='); pad != std::string::npos && pad > 0) {
      std::size_t value = std::string_view(alphabet).find(plain[pad - 1]);
      fuzz::check(value != std::string_view::npos, "a data character before the padding");
      std::size_t unused = plain.size() - pad == 2 ? 0x0F : 0x03;
      plain[pad - 1] = alphabet[value & ~unused];
    }
    fuzz::check(encodeBase64(*bytes) == plain, "encode(decode(s)) == s without line breaks, unused bits cleared");
  }
  return 0;
}
