#include "service/url.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"

namespace brackwen {

namespace {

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

// A dotted quad of decimal octets 0 to 255 without leading zeros.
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

// The number of a port's digits (parseURL let only digits through), or none
// past 65535.
std::optional<int> portNumber(std::string_view digits) {
  int port = 0;
  for (char c : digits) {
    port = port * 10 + (c - '0');
    if (port > 65535) return std::nullopt;
  }
  return port;
}

error invalidPort(std::string_view digits) { return makeError("invalid port " + quote(digits) + " in URL"); }

// The text between "//" and the first "/" after it: the authority as a
// parser that knows no "?" or "#" there would take it.
std::string_view looseAuthority(std::string_view url) {
  std::size_t start = url.find("//");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 2);
  return rest.substr(0, rest.find('/'));
}

// An IPv6 address in hexadecimal groups alone, in the short form that clients
// rewrite it to: no leading zeros, the longest run of two or more zero groups
// (the first of equal ones) written "::". "0:0:0:0:0:0:0:1" would reach the
// client as "::1" and a zone or an embedded IPv4 address as something else.
bool shortIPv6(std::string_view text) {
  // Hexadecimal groups of 1 to 4 digits between ":"; empty text for none.
  auto groupsOf = [](std::string_view part, std::vector<int>& out) {
    if (part.empty()) return true;
    for (std::size_t i = 0;; ++i) {
      std::size_t end = part.find(':', i);
      std::string_view group = part.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      if (group.empty() || group.size() > 4) return false;
      int value = 0;
      for (char c : group) {
        if (hexValue(c) < 0) return false;
        value = value * 16 + hexValue(c);
      }
      out.push_back(value);
      if (end == std::string_view::npos) return true;
      i = end;
    }
  };
  std::vector<int> head, tail;
  std::size_t gap = text.find("::");
  bool elided = gap != std::string_view::npos;
  if (!groupsOf(elided ? text.substr(0, gap) : text, head)) return false;
  if (elided && !groupsOf(text.substr(gap + 2), tail)) return false;
  std::size_t groups = head.size() + tail.size();
  if (elided ? groups > 7 : groups != 8) return false;
  std::vector<int> words = head;
  words.resize(8 - tail.size(), 0);
  words.insert(words.end(), tail.begin(), tail.end());
  int bestBase = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > bestLen) bestBase = i, bestLen = j - i;
    i = j == i ? i + 1 : j;
  }
  if (bestLen < 2) bestBase = -1;
  std::string out;
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (bestBase >= 0 && i >= bestBase && i < bestBase + bestLen) {
      if (i == bestBase) out += ':';
      continue;
    }
    if (i != 0) out += ':';
    std::string group;
    for (int v = words[i]; v > 0 || group.empty(); v /= 16) group.insert(group.begin(), hex[v % 16]);
    out += group;
  }
  if (bestBase >= 0 && bestBase + bestLen == 8) out += ':';
  return lowerASCII(text) == out;
}

// A path or query as a request target may hold it: what may stand there raw
// (unreserved characters, sub-delimiters, ":", "@", "/", "?" and the
// percent-escapes the parser checked) stays; everything else, a blank and
// non-ASCII bytes among them, is sent as "%" and two hexadecimal digits.
std::string requestTargetForm(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || std::string_view("!$&'()*+,;=:@/?%").find(c) != std::string_view::npos) {
      out += c;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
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

result<urlOrigin> originOf(std::string_view url) {
  auto parts = parseURL(url);
  if (!parts) return fail(parts.error());
  if (parts->Scheme.empty()) return fail("URL is not absolute");
  if (parts->Host.empty()) return fail("URL has no host");
  urlOrigin origin{lowerASCII(parts->Scheme), lowerASCII(hostName(parts->Host)), 0};
  if (!parts->Port.empty()) {
    auto port = portNumber(parts->Port);
    if (!port) return fail(invalidPort(parts->Port));
    origin.Port = *port;
  } else if (origin.Scheme == "http") {
    origin.Port = 80;
  } else if (origin.Scheme == "https") {
    origin.Port = 443;
  }
  return origin;
}

urlOrigin originOf(const httpTarget& target) {
  return urlOrigin{target.Secure ? "https" : "http", lowerASCII(hostName(target.Host)), target.Port};
}

result<httpTarget> hopTarget(std::string_view url) {
  auto parts = parseURL(url);
  if (!parts) return fail(parts.error());
  return hopTarget(*parts, url);
}

result<httpTarget> hopTarget(const urlParts& parts, std::string_view url) {
  std::string scheme = lowerASCII(parts.Scheme);
  if (scheme != "http" && scheme != "https") {
    return fail(parts.Scheme.empty() ? std::string("URL is not absolute")
                                     : "scheme " + quote(parts.Scheme) + " is not HTTP or HTTPS");
  }
  if (!parts.HasAuthority || parts.Host.empty()) return fail("URL has no host");
  std::string_view loose = looseAuthority(url);
  std::size_t odd = loose.find_first_of("?#\\");
  if (odd != std::string_view::npos && loose.find('@', odd) != std::string_view::npos) {
    return fail("\"?\", \"#\" or \"\\\" comes before \"@\" in the URL's authority");
  }
  if (parts.HasUserInfo) return fail("URL holds user information");
  httpTarget target;
  target.Secure = scheme == "https";
  target.Host = parts.Host;
  target.Port = target.Secure ? 443 : 80;
  if (!parts.Port.empty()) {
    auto port = portNumber(parts.Port);
    if (!port || *port == 0) return fail(invalidPort(parts.Port));
    target.Port = *port;
  }
  target.PathAndQuery = parts.Path.empty() ? "/" : requestTargetForm(parts.Path);
  if (parts.HasQuery) target.PathAndQuery += "?" + requestTargetForm(parts.Query);
  return target;
}

bool isLoopbackHost(std::string_view host) {
  std::string name = lowerASCII(hostName(host));
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

bool plainHost(std::string_view host) {
  if (host.starts_with("[")) return shortIPv6(hostName(host));
  if (host.empty()) return false;
  for (char c : host) {
    if (!isUnreserved(c) && !isNonASCII(c)) return false;
  }
  std::string_view name = host;
  if (name.ends_with(".")) name.remove_suffix(1);
  std::size_t dot = name.rfind('.');
  std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return last.empty() || !isDigit(last[0]) || validIPv4(host);
}

}  // namespace brackwen
