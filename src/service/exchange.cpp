#include "service/exchange.h"

#include <memory>
#include <vector>

#include "base/text.h"
#include "base/version.h"
#include "base/wipe.h"
#include "platform/http.h"

namespace brackwen {

namespace {

const std::string userAgent = std::string("BrackwenMonitor/") + monitorVersion;

std::vector<std::pair<std::string, std::string>> headersFor(const apiHop& hop, std::string_view token) {
  std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/json"}};
  if (hop.Post) headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("User-Agent", userAgent);
  if (!token.empty() && hop.WithToken) headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return headers;
}

// Every refused hop reads "redirect to "<Location as sent>" refused: <why>".
std::string refusedTitle(std::string_view location) { return "redirect to " + quote(location) + " refused"; }

std::string refused(std::string_view location, std::string_view why) {
  return refusedTitle(location) + ": " + std::string(why);
}

error unreachable(error cause) { return wrapError("could not reach Brackwen", std::move(cause)); }

// The refusal of a final status outside 200 to 299.
error refusal(int statusCode, const std::string& body) {
  std::string text;
  const jsonField fields[] = {{"error", &text}};
  if (!readJSON(body, fields)) text.clear();
  if (!text.empty()) return makeError("Brackwen rejected the request: " + outsideText(text));
  return makeError("Brackwen rejected the request (HTTP " + std::to_string(statusCode) + ")");
}

status exchange(std::string_view url, std::string_view token, const jsonValue& body,
                std::optional<std::span<const jsonField>> reply) {
  auto text = writeJSON(body);
  if (!text) return fail(text.error());
  if (!sendableToken(token))
    return fail("the stored token is unusable: it holds a control character; pair this rig again");
  auto first = firstHop(url);
  if (!first) return fail(first.error());
  const urlOrigin service = originOf(first->Target);

  const auto deadline = std::chrono::steady_clock::now() + apiTimeLimit;
  apiHop hop = std::move(*first);
  for (int redirects = 0;;) {
    httpRequest request;
    request.Post = hop.Post;
    request.URL = hop.URL;
    request.Target = hop.Target;
    request.Headers = headersFor(hop, token);
    if (hop.Post) request.Body = *text;
    request.TimeLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    request.ReplyCap = apiReplyCap;

    auto answer = sendHTTP(request);
    // The hop's copy of the bearer token goes as soon as the hop is sent.
    for (auto& header : request.Headers) wipeText(header.second);
    if (!answer) return fail(unreachable(answer.error()));

    if (isRedirectStatus(answer->Status) && !answer->Location.empty()) {
      if (answer->LocationCount > 1) {
        return fail(unreachable(makeError(refused(
            answer->Location, "the reply has " + std::to_string(answer->LocationCount) + " Location headers"))));
      }
      if (++redirects > apiMaxRedirects) {
        return fail(unreachable(makeError("stopped after " + std::to_string(redirects) + " redirects")));
      }
      auto next = followRedirect(hop, answer->Status, answer->Location, service);
      if (!next) return fail(unreachable(next.error()));
      hop = std::move(*next);
      continue;
    }

    if (answer->ReadError) return fail(*answer->ReadError);
    if (answer->Status < 200 || answer->Status > 299) return fail(refusal(answer->Status, answer->Body));
    if (!reply) return {};
    if (auto read = readJSON(answer->Body, *reply); !read) {
      return fail(wrapError("Brackwen returned invalid data", read.error()));
    }
    return {};
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text between "//" and the first "/" after it: the authority as a
// parser that knows no "?" or "#" there would take it.
std::string_view looseAuthority(std::string_view url) {
  std::size_t start = url.find("//");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 2);
  return rest.substr(0, rest.find('/'));
}

// A dotted quad of decimal numbers 0 to 255 without leading zeros.
bool dottedQuad(std::string_view host) {
  int parts = 0;
  for (std::size_t i = 0; i <= host.size();) {
    std::size_t dot = host.find('.', i);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view part = host.substr(i, dot - i);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

// Letters, digits, "-", ".", "_", "~" and non-ASCII bytes, or an IPv6 literal
// in its short form. A name whose last label starts with a digit must be a
// dotted quad: clients read "0x7f.1" or "2130706433" as addresses of their own
// making.
bool plainHost(std::string_view host) {
  if (host.starts_with("[")) return shortIPv6(hostName(host));
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '.' || c == '_' ||
              c == '~' || static_cast<unsigned char>(c) >= 0x80;
    if (!ok) return false;
  }
  std::string_view name = host;
  if (name.ends_with(".")) name.remove_suffix(1);
  std::size_t dot = name.rfind('.');
  std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return last.empty() || !isDigit(last[0]) || dottedQuad(host);
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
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

result<httpTarget> hopTarget(std::string_view url) {
  auto parts = parseURL(url);
  if (!parts) return fail(parts.error());
  std::string scheme = lowerASCII(parts->Scheme);
  if (scheme != "http" && scheme != "https") {
    return fail(parts->Scheme.empty() ? std::string("URL is not absolute")
                                      : "scheme " + quote(parts->Scheme) + " is not HTTP or HTTPS");
  }
  if (!parts->HasAuthority || parts->Host.empty()) return fail("URL has no host");
  std::string_view loose = looseAuthority(url);
  std::size_t odd = loose.find_first_of("?#\\");
  if (odd != std::string_view::npos && loose.find('@', odd) != std::string_view::npos) {
    return fail("\"?\", \"#\" or \"\\\" comes before \"@\" in the URL's authority");
  }
  if (parts->HasUserInfo) return fail("URL holds user information");
  httpTarget target;
  target.Secure = scheme == "https";
  target.Host = parts->Host;
  target.Port = target.Secure ? 443 : 80;
  if (!parts->Port.empty()) {
    target.Port = 0;
    for (char c : parts->Port) {
      target.Port = target.Port * 10 + (c - '0');
      if (target.Port > 65535) break;
    }
    if (target.Port < 1 || target.Port > 65535) return fail("invalid port " + quote(parts->Port) + " in URL");
  }
  target.PathAndQuery = parts->Path.empty() ? "/" : requestTargetForm(parts->Path);
  if (parts->HasQuery) target.PathAndQuery += "?" + requestTargetForm(parts->Query);
  return target;
}

urlOrigin originOf(const httpTarget& target) {
  return urlOrigin{target.Secure ? "https" : "http", lowerASCII(hostName(target.Host)), target.Port};
}

result<apiHop> firstHop(std::string_view url) {
  auto target = hopTarget(url);
  if (!target) return fail(wrapError("invalid service URL " + quote(url), target.error()));
  apiHop hop;
  hop.URL = std::string(url);
  hop.UsedHTTPS = target->Secure;
  hop.Target = std::move(*target);
  return hop;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

result<apiHop> followRedirect(const apiHop& from, int status, std::string_view location, const urlOrigin& service) {
  auto resolved = resolveReference(from.URL, location);
  if (!resolved) return fail(wrapError(refusedTitle(location), resolved.error()));
  if (auto parts = parseURL(*resolved); parts) {
    if (std::string scheme = lowerASCII(parts->Scheme); scheme != "http" && scheme != "https") {
      return fail(refused(location, "only HTTP and HTTPS are followed"));
    }
  }
  auto target = hopTarget(*resolved);
  if (!target) return fail(wrapError(refused(location, "invalid target"), target.error()));
  if (!plainHost(target->Host)) return fail(refused(location, "host " + quote(target->Host) + " is not a plain name"));
  urlOrigin origin = originOf(*target);
  if (from.UsedHTTPS && !target->Secure && !isLoopbackHost(target->Host)) {
    return fail(refused(location, "plain HTTP after HTTPS is followed only to a loopback host"));
  }
  if ((status == 307 || status == 308) && origin != service) {
    return fail(refused(location, "a " + std::to_string(status) +
                                      " answer would send the request again, body and all, to another origin"));
  }
  apiHop next;
  next.URL = std::move(*resolved);
  next.Post = (status == 307 || status == 308) ? from.Post : false;
  next.WithToken = origin == service;
  next.UsedHTTPS = from.UsedHTTPS || target->Secure;
  next.Target = std::move(*target);
  return next;
}

status apiRequest(std::string_view url, std::string_view token, const jsonValue& body,
                  std::optional<std::span<const jsonField>> reply) {
  // Outside text that enters a message of the exchange (the service's error
  // text, a Location, libcurl's detail) has the token masked; our own words
  // around it are left alone.
  maskedSecret mask(token);
  return exchange(url, token, body, reply);
}

bool sendableToken(std::string_view token) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    auto byte = static_cast<unsigned char>(token[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F in UTF-8.
    if (byte == 0xC2 && i + 1 < token.size() && static_cast<unsigned char>(token[i + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace brackwen
