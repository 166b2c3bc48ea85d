#include "service/server_url.h"

#include "base/ascii.h"
#include "base/text.h"

namespace brackwen {

serviceURL::serviceURL() : Target(hopTarget(Text)) {}

serviceURL::serviceURL(std::string text, result<httpTarget> target) : Text(std::move(text)), Target(std::move(target)) {
  if (Target) Origin = originOf(*Target);
}

result<serviceURL> normalizeServerURL(std::string_view text) {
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
  if (scheme != "https" && !(scheme == "http" && isLoopbackHost(parts->Host))) {
    return fail("monitor server URL must use HTTPS; HTTP is allowed only for localhost testing");
  }
  return serviceURL(std::string(url), hopTarget(*parts, url));
}

result<std::optional<serviceURL>> serverOption(std::string_view text) {
  std::string given = withoutTrailingSlashes(text);
  if (given.empty()) return std::nullopt;
  auto url = normalizeServerURL(given);
  if (!url) return fail(url.error());
  return *url;
}

}  // namespace brackwen
