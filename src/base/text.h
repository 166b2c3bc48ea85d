// UTF-8 text helpers: Unicode white space, simple case folding, quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brackwen {

// Decodes one UTF-8 sequence at text[pos]. On success returns the code point and
// sets length; an invalid or truncated sequence yields U+FFFD with length 1.
char32_t decodeRune(std::string_view text, std::size_t pos, std::size_t& length);
void appendRune(std::string& out, char32_t rune);

// White space as Unicode classifies it: tab, line feed, vertical tab, form feed,
// carriage return, blank, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool isSpace(char32_t rune);
std::string_view trimSpace(std::string_view text);
std::string_view trimLeftSpace(std::string_view text);

// Simple case folding: the rune's canonical member of its case orbit.
char32_t simpleFold(char32_t rune);
// Equal under simple Unicode case folding, rune by rune.
bool equalFold(std::string_view a, std::string_view b);

// Double-quoted text with escapes: \" \\ \a \b \f \n \r \t \v, other controls
// and invalid bytes as \xNN, other non-printing runes as \uNNNN; printable
// Unicode stays as it is.
// What is quoted is mostly outside text, so it is cut like outsideText cuts it:
// after outsideTextLimit bytes, "... (N more bytes)" follows the closing quote.
std::string quote(std::string_view text);
// quote without the cut, for the user's own text (a command-line value),
// which is shown whole.
std::string quoteWhole(std::string_view text);

// text without the slashes at its end ("https://x/api//" gives
// "https://x/api", "///" gives ""); nothing else is trimmed.
std::string withoutTrailingSlashes(std::string_view text);

// True when text is well-formed UTF-8 throughout.
bool isValidUTF8(std::string_view text);

// Text from outside (the service's replies, nvidia-smi's output, stored files)
// made fit for one log line and the terminal, before it enters a message:
// control characters (C0, DEL, C1, U+2028, U+2029) written as \n, \r, \t,
// \xNN or \uNNNN, bytes that are not UTF-8 as \xNN, and the text cut after
// outsideTextLimit bytes (at a character boundary), followed by
// "... (N more bytes)". Everything else stays as it is. The secret of a
// maskedSecret on this thread is masked first (see there).
inline constexpr std::size_t outsideTextLimit = 512;
std::string outsideText(std::string_view text);

// Outside text can carry a secret of ours back to us: a service that echoes
// the bearer token in its error text or in a redirect's Location. While a
// maskedSecret lives, outsideText and quote on its thread replace every
// occurrence of the secret in the text as received with secretMark, before
// they escape and cut it; and when the cut leaves the text ending in the
// first bytes of the secret, those become secretMark too. A mark is never cut
// apart. Only outside text is searched: our own words around it never are.
//
// A secret shorter than minMaskedSecret bytes is not searched for. It is no
// secret worth the name (a short guess away), and searching for it would
// garble ordinary outside text: a token "e" would mark every "e" of the
// service's message.
inline constexpr std::size_t minMaskedSecret = 8;
inline constexpr std::string_view secretMark = "[token]";
struct maskedSecret {
  explicit maskedSecret(std::string_view secret);
  ~maskedSecret();
  maskedSecret(const maskedSecret&) = delete;
  maskedSecret& operator=(const maskedSecret&) = delete;

  std::string_view Previous;  // the one of an enclosing scope, back in force at the end
};

}  // namespace brackwen
