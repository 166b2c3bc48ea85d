#include "service/url.h"

#include <cstddef>

#include "base/text.h"

namespace brackwen {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}
bool isNonASCII(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Registered names and IPv4 addresses; non-ASCII bytes are let through for
// internationalised names written as they are.
bool validRegName(std::string_view s) {
  for (char c : s) {
    if (!isUnreserved(c) && !isSubDelim(c) && c != '%' && !isNonASCII(c)) return false;
  }
  return true;
}

bool validUserInfo(std::string_view s) {
  for (char c : s) {
    if (!isUnreserved(c) && !isSubDelim(c) && c != '%' && c != ':' && c != '@' && !isNonASCII(c)) return false;
  }
  return true;
}

// Dotted quad with decimal octets 0 to 255 and no leading zeros.
bool validIPv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && isDigit(s[i]) && i - start < 3) value = value * 10 + (s[i++] - '0');
    std::size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) break;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

bool validIPv6(std::string_view s) {
  int groups = 0;
  bool elided = false;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    elided = true;
    i = 2;
  } else if (s.starts_with(":")) {
    return false;
  }
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && isHex(s[j])) ++j;
    if (j < s.size() && s[j] == '.') {  // an IPv4 address in the last 32 bits
      if (!validIPv4(s.substr(i))) return false;
      groups += 2;
      break;
    }
    if (j == i || j - i > 4) return false;
    ++groups;
    i = j;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (elided) return false;
      elided = true;
      ++i;
    } else if (i == s.size()) {
      return false;
    }
  }
  return elided ? groups <= 7 : groups == 8;
}

// The inside of "[...]": an IPv6 address with an optional zone ("%25" and the
// zone's name), or a future address format ("v", hex digits, ".", text).
bool validIPLiteral(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
    std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == s.size()) return false;
    for (std::size_t i = 1; i < dot; ++i) {
      if (!isHex(s[i])) return false;
    }
    for (char c : s.substr(dot + 1)) {
      if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
    }
    return true;
  }
  std::size_t zone = s.find('%');
  if (zone != std::string_view::npos) {
    std::string_view name = s.substr(zone);
    if (!name.starts_with("%25") || name.size() == 3) return false;
    for (char c : name.substr(3)) {
      if (!isUnreserved(c) && c != '%') return false;
    }
    s = s.substr(0, zone);
  }
  return validIPv6(s);
}

status parseAuthority(std::string_view authority, urlParts& parts) {
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.HasUserInfo = true;
    parts.UserInfo = authority.substr(0, at);
    if (!validUserInfo(parts.UserInfo)) return fail("invalid character in URL user information");
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  bool hasPort = false;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing \"]\" in URL host");
    host = authority.substr(0, close + 1);
    if (!validIPLiteral(host.substr(1, host.size() - 2))) return fail("invalid IP literal " + quote(host) + " in URL");
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return fail("invalid character after IP literal in URL host");
      hasPort = true;
      port = rest.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      hasPort = true;
      port = authority.substr(colon + 1);
    }
    if (!validRegName(host)) return fail("invalid character in URL host " + quote(host));
  }
  for (char c : port) {
    if (!isDigit(c)) return fail("invalid port " + quote(port) + " in URL");
  }
  parts.Host = host;
  parts.HasPort = hasPort;
  parts.Port = port;
  return {};
}

std::string removeDotSegments(std::string_view path) {
  std::string in(path), out;
  auto dropLastSegment = [&out] {
    std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    std::string_view v = in;
    if (v.starts_with("../")) {
      in.erase(0, 3);
    } else if (v.starts_with("./")) {
      in.erase(0, 2);
    } else if (v.starts_with("/./")) {
      in.erase(0, 2);
    } else if (v == "/.") {
      in = "/";
    } else if (v.starts_with("/../")) {
      in.erase(0, 3);
      dropLastSegment();
    } else if (v == "/..") {
      in = "/";
      dropLastSegment();
    } else if (v == "." || v == "..") {
      in.clear();
    } else {
      std::size_t end = in.find('/', 1);
      if (end == std::string::npos) end = in.size();
      out.append(in, 0, end);
      in.erase(0, end);
    }
  }
  return out;
}

}  // namespace

result<urlParts> parseURL(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return fail("invalid control character in URL");
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
      return fail("invalid percent-escape at byte " + std::to_string(i) + " of URL");
    }
  }
  urlParts parts;
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.HasFragment = true;
    parts.Fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.HasQuery = true;
    parts.Query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (std::size_t colon = rest.find_first_of(":/"); colon != std::string_view::npos && rest[colon] == ':') {
    if (colon == 0) return fail("missing scheme in URL");
    if (!validScheme(rest.substr(0, colon))) return fail("first path segment in URL cannot contain a colon");
    parts.Scheme = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) slash = rest.size();
    parts.HasAuthority = true;
    if (auto ok = parseAuthority(rest.substr(0, slash), parts); !ok) return fail(ok.error());
    rest.remove_prefix(slash);
  }
  parts.Path = rest;
  return parts;
}

std::string joinURL(const urlParts& p) {
  std::string out;
  if (!p.Scheme.empty()) out += p.Scheme + ":";
  if (p.HasAuthority) {
    out += "//";
    if (p.HasUserInfo) out += p.UserInfo + "@";
    out += p.Host;
    if (p.HasPort) out += ":" + p.Port;
  }
  out += p.Path;
  if (p.HasQuery) out += "?" + p.Query;
  if (p.HasFragment) out += "#" + p.Fragment;
  return out;
}

result<std::string> resolveReference(std::string_view base, std::string_view reference) {
  auto b = parseURL(base);
  if (!b) return fail(wrapError("invalid base URL", b.error()));
  if (b->Scheme.empty()) return fail("base URL is not absolute");
  auto r = parseURL(reference);
  if (!r) return fail(wrapError("invalid URL reference", r.error()));
  if (!r->Scheme.empty()) return std::string(reference);

  urlParts t = *r;
  t.Scheme = b->Scheme;
  if (r->HasAuthority) {
    t.Path = removeDotSegments(r->Path);
  } else {
    t.HasAuthority = b->HasAuthority;
    t.HasUserInfo = b->HasUserInfo;
    t.UserInfo = b->UserInfo;
    t.Host = b->Host;
    t.HasPort = b->HasPort;
    t.Port = b->Port;
    if (r->Path.empty()) {
      t.Path = b->Path;
      if (!r->HasQuery) {
        t.HasQuery = b->HasQuery;
        t.Query = b->Query;
      }
    } else if (r->Path.starts_with("/")) {
      t.Path = removeDotSegments(r->Path);
    } else if (b->HasAuthority && b->Path.empty()) {
      t.Path = removeDotSegments("/" + r->Path);
    } else {
      std::size_t slash = b->Path.rfind('/');
      std::string merged = slash == std::string::npos ? std::string() : b->Path.substr(0, slash + 1);
      t.Path = removeDotSegments(merged + r->Path);
    }
  }
  return joinURL(t);
}

std::string_view hostName(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

result<urlOrigin> originOf(std::string_view url) {
  auto parts = parseURL(url);
  if (!parts) return fail(parts.error());
  if (parts->Scheme.empty()) return fail("URL is not absolute");
  if (parts->Host.empty()) return fail("URL has no host");
  urlOrigin origin{lowerASCII(parts->Scheme), lowerASCII(hostName(parts->Host)), 0};
  if (!parts->Port.empty()) {
    for (char c : parts->Port) {
      origin.Port = origin.Port * 10 + (c - '0');
      if (origin.Port > 65535) return fail("invalid port " + quote(parts->Port) + " in URL");
    }
  } else if (origin.Scheme == "http") {
    origin.Port = 80;
  } else if (origin.Scheme == "https") {
    origin.Port = 443;
  }
  return origin;
}

bool isLoopbackHost(std::string_view host) {
  std::string name = lowerASCII(hostName(host));
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

}  // namespace brackwen
