// Base64: decoding never fails badly, and what decodes encodes back the same.
#include <string>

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
    fuzz::check(encodeBase64(*bytes) == plain, "encode(decode(s)) == s without line breaks");
  }
  return 0;
}
