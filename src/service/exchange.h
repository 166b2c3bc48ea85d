// The one JSON-over-HTTPS exchange with the monitor API: a POST of a JSON body,
// the bearer token, a 20-second limit over the whole exchange, redirects
// followed by our own loop under our own policy, a reply capped at 1,000,000
// bytes, and errors the user can read. What a URL says, this file asks of
// service/url.h.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/http.h"
#include "service/server_url.h"
#include "service/url.h"

namespace brackwen {

inline constexpr std::chrono::seconds apiTimeLimit{20};
inline constexpr std::size_t apiReplyCap = 1'000'000;
inline constexpr int apiMaxRedirects = 9;  // the tenth redirect answer in a row fails

// One hop of the exchange.
struct apiHop {
  std::string URL;
  httpTarget Target;       // hopTarget(URL)
  bool Post = true;        // POST with the body, else GET without one
  bool WithToken = true;   // send the bearer token (when there is one)
  bool UsedHTTPS = false;  // this hop or an earlier one of the chain is HTTPS
};

// The first hop: a POST with the token to the service URL, as the record
// holds it already parsed. Refused as "invalid service URL "<text>": <why>"
// where hopTarget refused it.
result<apiHop> firstHop(const serviceURL& url);
// The same from a URL text that has not passed the service URL gate, such as
// plain HTTP to another host than loopback (for tests of the redirect policy).
result<apiHop> firstHop(std::string_view url);

// 301, 302, 303, 307 and 308; every other status is final.
bool isRedirectStatus(int status);

// The hop that follows a redirect answer with this status and Location to
// from: the Location resolved against from.URL; 301, 302 and 303 go on with a
// GET, 307 and 308 repeat the method. The token only goes to the service's
// own origin (scheme, host, port). Refused, as "redirect to "<Location as
// sent>" refused: <why>": what hopTarget refuses; a host that is neither a
// plain name (letters, digits, "-", ".", "_", "~", non-ASCII) nor an IP
// address in its usual form; a 307 or 308 to another origin than the
// service's, which would send the body there; and, once the chain has used
// HTTPS, plain HTTP to anything but a loopback host. The exchange refuses a
// redirect answer with more than one Location in the same form.
result<apiHop> followRedirect(const apiHop& from, int status, std::string_view location, const urlOrigin& service);

// POSTs body as JSON to the service URL with the bearer token (none when
// empty) and, on a status from 200 to 299, reads the reply into the reply
// fields when given.
// A token that sendableToken refuses is refused before anything is sent: it
// would break the Authorization header apart. The token never shows in an
// error: outside text in it has the token masked (see maskedSecret).
status apiRequest(const serviceURL& url, std::string_view token, const jsonValue& body,
                  std::optional<std::span<const jsonField>> reply);

// True when token holds no control character (C0, DEL, or U+0080 to U+009F in
// UTF-8), which could break the Authorization header apart. Every other form
// is the service's to choose; pairing and every exchange use this one rule.
bool sendableToken(std::string_view token);

}  // namespace brackwen
