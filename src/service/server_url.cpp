#include "service/server_url.h"

#include "base/text.h"
#include "service/url.h"

namespace brackwen {

result<std::string> normalizeServerURL(std::string_view text) {
  // White space at both ends goes, then every "/" at the end: each step once,
  // in this order. White space that a "/" followed stays and meets the
  // parser: a tab is refused there ("https://h/api \t/"); a blank or another
  // Unicode space is part of the path ("https://h/api\u3000/" keeps it), and
  // is sent percent-encoded.
  std::string_view url = trimSpace(text);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.empty()) url = defaultServerURL;

  auto parts = parseURL(url);
  if (!parts || parts->Scheme.empty() || parts->Host.empty() || parts->HasUserInfo || !parts->Query.empty() ||
      !parts->Fragment.empty()) {
    return fail("monitor server URL is invalid");
  }
  std::string scheme = lowerASCII(parts->Scheme);
  if (scheme == "https" || (scheme == "http" && isLoopbackHost(parts->Host))) return std::string(url);
  return fail("monitor server URL must use HTTPS; HTTP is allowed only for localhost testing");
}

}  // namespace brackwen
