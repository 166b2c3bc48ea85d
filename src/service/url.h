// URL splitting and resolution after the generic URL syntax (RFC 3986), and the
// origin of a URL for deciding where a bearer token may go.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// The parts of a URL or relative reference, each as written (no decoding).
struct urlParts {
  std::string Scheme;         // empty for a relative reference; letter case as written
  bool HasAuthority = false;  // "//" followed
  bool HasUserInfo = false;
  std::string UserInfo;  // before the last "@" of the authority
  std::string Host;      // brackets of an IPv6 literal kept
  bool HasPort = false;  // a ":" followed the host (the digits may be empty)
  std::string Port;      // digits only
  std::string Path;
  bool HasQuery = false;
  std::string Query;  // after the first "?"
  bool HasFragment = false;
  std::string Fragment;  // after the first "#"
};

// Splits text into its parts. Rejects control characters (below 0x20 and 0x7F),
// malformed percent-escapes, a port that is not digits, a malformed host (a bad
// bracketed IPv6 literal, a character that no host may hold) and a first path
// segment with a ":" in a relative reference.
result<urlParts> parseURL(std::string_view text);

// The text of parts, put together again.
std::string joinURL(const urlParts& parts);

// The target of reference resolved against the absolute URL base, with dot
// segments removed. A reference with a scheme is returned as written.
result<std::string> resolveReference(std::string_view base, std::string_view reference);

// Scheme, host and port of an absolute URL: scheme and host lower-cased, IPv6
// brackets removed, the port 80 for http and 443 for https when none is written
// (0 for other schemes).
struct urlOrigin {
  std::string Scheme;
  std::string Host;
  int Port = 0;

  bool operator==(const urlOrigin&) const = default;
};
result<urlOrigin> originOf(std::string_view url);

// The host without the brackets of an IPv6 literal.
std::string_view hostName(std::string_view host);

// ASCII lower case.
std::string lowerASCII(std::string_view text);

// "localhost", "127.0.0.1" or "::1" after lower-casing (IPv6 brackets ignored),
// nothing else.
bool isLoopbackHost(std::string_view host);

}  // namespace brackwen
