// One HTTP or HTTPS hop: a request sent with redirects off, its status, its
// Location header and its body read up to a cap. Following redirects is the
// caller's business (service/exchange.h).
//
// Certificates are always verified against the system's trusted roots. One
// connection pool, TLS session cache and trust store serve the whole process.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace brackwen {

// Where one hop goes, as the caller's own URL parse gave it. The client
// connects to exactly these parts and never parses a URL text of its own for
// them (a second parser could read another host out of the same text).
struct httpTarget {
  bool Secure = false;             // HTTPS, else plain HTTP
  std::string Host;                // a registered name, an IPv4 address or a bracketed IPv6 literal
  int Port = 0;                    // 1 to 65535
  std::string PathAndQuery = "/";  // the request target: path, then "?" and the query; no fragment
};

struct httpRequest {
  bool Post = true;  // POST with Body, else GET without a body
  std::string URL;   // the hop's URL, for messages only
  httpTarget Target;
  std::vector<std::pair<std::string, std::string>> Headers;  // name, value
  std::string Body;
  std::chrono::milliseconds TimeLeft{0};  // limit for the whole hop; none left fails at once
  std::size_t ReplyCap = 1'000'000;       // body bytes kept; the rest is dropped
};

struct httpReply {
  int Status = 0;
  // The Location header's bytes as sent (UTF-8 or not), white space around
  // it removed; of a reply with several, their values joined by ", ", as one
  // field of a header repeated reads.
  std::string Location;
  int LocationCount = 0;  // how many Location headers the reply had
  std::string Body;       // at most ReplyCap bytes
  bool Capped = false;    // the body went on beyond ReplyCap
  // Set when the status arrived but the body could not be read to its end or
  // to the cap (connection broken, time up while reading).
  std::optional<error> ReadError;
};

// A hop to localhost, 127.0.0.1 or [::1]: it never goes through a proxy, which
// would see a plain HTTP request to this machine, bearer token and all.
bool isLoopbackTarget(const httpTarget& target);

// Sends one request to request.Target. An error means no reply arrived: name
// lookup, connection, TLS, certificate or time limit, or a target that the
// client would not reach exactly as given.
result<httpReply> sendHTTP(const httpRequest& request);

}  // namespace brackwen
