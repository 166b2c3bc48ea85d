// Outside text in messages: whatever comes in, what goes out is one line of
// valid UTF-8 with no control character and a bounded length, and text that
// needs nothing escaped or cut comes out as it went in. The same holds for
// quoted text.
#include <string>

#include "base/text.h"
#include "fuzz_check.h"

using namespace brackwen;

namespace {

// Room for the kept bytes, each escaped in at most four characters, the quotes
// and "... (N more bytes)".
constexpr std::size_t maxOutput = 4 * outsideTextLimit + 2 + 40;

bool needsEscape(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029; }

void checkSafe(const std::string& out) {
  fuzz::check(out.size() <= maxOutput, "output is bounded");
  fuzz::check(isValidUTF8(out), "output is valid UTF-8");
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t len;
    fuzz::check(!needsEscape(decodeRune(out, pos, len)), "no control character in the output");
    pos += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::asText(data, size);
  std::string out = outsideText(text);
  checkSafe(out);
  checkSafe(quote(text));

  bool plain = isValidUTF8(text);
  for (std::size_t pos = 0; plain && pos < text.size();) {
    std::size_t len;
    plain = !needsEscape(decodeRune(text, pos, len));
    pos += len;
  }
  if (text.size() <= outsideTextLimit) {
    fuzz::check(out.find("more bytes)") == std::string::npos || text.find("more bytes)") != std::string_view::npos,
                "text within the limit is not cut");
    if (plain) fuzz::check(out == text, "text that needs nothing escaped is unchanged");
  } else {
    // At most three bytes of a character that would cross the limit are left
    // out with the rest.
    std::size_t suffix = out.rfind("... (");
    fuzz::check(suffix != std::string::npos, "a cut is marked");
    std::size_t rest = std::stoul(out.substr(suffix + 5));
    fuzz::check(rest >= text.size() - outsideTextLimit && rest <= text.size() - outsideTextLimit + 3,
                "the cut counts the bytes left out");
    fuzz::check(out.ends_with(" more bytes)"), "the cut ends the text");
    if (plain)
      fuzz::check(out == std::string(text.substr(0, text.size() - rest)) + out.substr(suffix),
                  "the kept part of plain text is unchanged");
  }
  return 0;
}
