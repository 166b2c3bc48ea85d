#include "service/server_url.h"

#include "base/text.h"
#include "service/url.h"

namespace brackwen {

result<std::string> normalizeServerURL(std::string_view text) {
  // Trim until nothing changes, so that the result of one call passes through
  // the next unchanged even when a "/" hid white space ("https://h/a\u3000/").
  std::string_view url = text;
  while (true) {
    std::string_view before = url;
    url = trimSpace(url);
    while (url.ends_with('/')) url.remove_suffix(1);
    if (url == before) break;
  }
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
