#include "base/text.h"

namespace brackwen {

// Placeholder until the generated Unicode table lands: ASCII letters only.
char32_t simpleFold(char32_t rune) {
  if (rune >= 'A' && rune <= 'Z') return rune + ('a' - 'A');
  return rune;
}

}  // namespace brackwen
