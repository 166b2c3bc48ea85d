// The one JSON-over-HTTPS exchange with the monitor API: a POST of a JSON body,
// the bearer token, a 20-second limit over the whole exchange, redirects
// followed by our own loop, a reply capped at 1,000,000 bytes, and errors the
// user can read.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "service/url.h"

namespace brackwen {

inline constexpr std::chrono::seconds apiTimeLimit{20};
inline constexpr std::size_t apiReplyCap = 1'000'000;
inline constexpr int apiMaxRedirects = 9;  // the tenth redirect answer in a row fails

// One hop of the exchange.
struct apiHop {
  std::string URL;
  bool Post = true;        // POST with the body, else GET without one
  bool WithToken = true;   // send the bearer token (when there is one)
};

// 301, 302, 303, 307 and 308; every other status is final.
bool isRedirectStatus(int status);

// The hop that follows a redirect answer with this status and Location to
// from: the Location resolved against from.URL; 301, 302 and 303 go on with a
// GET, 307 and 308 repeat the method; the token only goes to the service's own
// origin (scheme, host, port); a move from HTTPS to HTTP is refused unless the
// target is a loopback host, and so is any scheme but HTTP and HTTPS.
result<apiHop> followRedirect(const apiHop& from, int status, std::string_view location,
                              const urlOrigin& service);

// The message of err with every occurrence of secret replaced, at every level.
error redactSecret(const error& err, std::string_view secret);

// POSTs body as JSON to url with the bearer token (none when empty) and, on a
// status from 200 to 299, reads the reply into the reply fields when given.
status apiRequest(std::string_view url, std::string_view token, const jsonValue& body,
                  std::optional<std::span<const jsonField>> reply);

}  // namespace brackwen
