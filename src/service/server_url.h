// The service URL: the built-in endpoint and the one gate every service URL
// passes, whether it comes from the command line or the configuration file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// The built-in endpoint; its host is a setting of the build.
inline constexpr std::string_view defaultServerURL = "https://" BRACKWEN_DEFAULT_HOST "/api/brackwen/monitor";

// The canonical form of a service URL: white space at both ends and every
// trailing "/" removed, defaultServerURL for an empty text. Fails with
// "monitor server URL is invalid" for anything but an absolute URL with a host
// and without user information, query or fragment, and with "monitor server URL
// must use HTTPS; HTTP is allowed only for localhost testing" for any scheme
// but https, or http to a host other than localhost, 127.0.0.1 and [::1].
result<std::string> normalizeServerURL(std::string_view text);

}  // namespace brackwen
