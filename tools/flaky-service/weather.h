// The flaky service's weather: which fault answers the n-th telemetry request
// of a run with a given seed. The same seed gives the same sequence of faults.
#pragma once

#include <cstdint>
#include <string_view>

namespace flaky {

enum class fault {
  ok,               // 200 {"accepted":true}
  closeAfter,       // 200 accepted, then the connection is closed
  notAccepted,      // 200 {"accepted":false}
  invalidJSON,      // 200 with a body that is not JSON
  wrongType,        // 200 {"accepted":"yes"}
  huge,             // 200 with a JSON body past 1,000,000 bytes
  status401Text,    // 401 {"error":"..."}
  status401Bare,    // 401, empty body
  status500Text,    // 500 {"error":"..."}
  status500Bare,    // 500 with an HTML page
  status503Text,    // 503 {"error":"..."}
  status503Bare,    // 503, empty body
  tokenEcho,        // 401 whose error text quotes the bearer token it received
  hostileText,      // 500 whose error text holds line breaks and terminal escapes
  reset,            // 200 headers, part of the body, then the connection closes
  redirectLoop,     // 307 to a path that redirects forever (POST kept)
  redirectLoopGet,  // 302 to a path that redirects forever (GET)
  redirectOnce,     // 308 to another path of the same origin, which accepts
  redirectAway,     // 307 to another origin on loopback, which accepts
  down,             // 503, then the service stops listening for a stretch
  stall,            // says nothing for longer than the client's 20 seconds
  trickle,          // sends its reply one byte a second
};

std::string_view faultName(fault f);

struct weatherSettings {
  std::uint64_t Seed = 1;
  // Every slowEvery-th request stalls, and as many trickle (0: neither).
  unsigned SlowEvery = 0;
  bool HostileText = false;  // draw hostileText too
};

// The fault for request n (counted from 1).
fault weatherFor(const weatherSettings& settings, std::uint64_t n);

// A value drawn from seed and n, the same on every run.
std::uint64_t draw(std::uint64_t seed, std::uint64_t n);

}  // namespace flaky
