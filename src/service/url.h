// The one owner of the URL rules: splitting and resolution after the generic
// URL syntax (RFC 3986), host forms, ports, the origin of a URL for deciding
// where a bearer token may go, and the parts a hop connects to. Every other
// file takes what these functions give and parses no URL text of its own.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http.h"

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
// Of a URL text: fails on what parseURL refuses, a relative reference, no
// host and a port past 65535 (port 0 stays 0).
result<urlOrigin> originOf(std::string_view url);
// Of the parts a hop connects to.
urlOrigin originOf(const httpTarget& target);

// The parts that a hop to url connects to, from our one parse of it: HTTP or
// HTTPS, the host, the port (80 or 443 when none is written; 0 is refused)
// and the path with its query ("/" when the path is empty), with what a
// request target cannot hold raw (a blank, non-ASCII bytes) percent-encoded;
// the fragment stays behind. Refused: another scheme, no host, user information, and an
// authority in which "?", "#" or "\" comes before an "@" (other parsers take
// everything up to the first "/" as the authority and would find another host
// there).
result<httpTarget> hopTarget(std::string_view url);
// The same of a URL already split: parts is what parseURL gave for url.
result<httpTarget> hopTarget(const urlParts& parts, std::string_view url);

// The host without the brackets of an IPv6 literal.
std::string_view hostName(std::string_view host);

// "localhost", "127.0.0.1" or "::1" after lower-casing (IPv6 brackets ignored),
// nothing else.
bool isLoopbackHost(std::string_view host);

// A host that every client reads alike: letters, digits, "-", ".", "_", "~"
// and non-ASCII bytes, or an IPv6 literal in its short form. A name whose last
// label starts with a digit must be a dotted quad: clients read "0x7f.1" or
// "2130706433" as addresses of their own making.
bool plainHost(std::string_view host);

}  // namespace brackwen
