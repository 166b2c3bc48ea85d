/*
 * Tells whether a hop's host, compared without regard to ASCII case, names this machine by
 * loopback.
 */
#include "platform/http.h"

#include "base/ascii.h"

namespace brackwen {

bool isLoopbackTarget(const httpTarget& target) {
  std::string host = lowerASCII(target.Host);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace brackwen
