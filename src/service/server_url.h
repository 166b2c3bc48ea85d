// The service URL: the built-in endpoint, the one gate every service URL
// passes, whether it comes from the command line or the configuration file,
// and the record that the gate alone makes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http.h"
#include "service/url.h"

namespace brackwen {

// The built-in endpoint; its host is a setting of the build.
inline constexpr std::string_view defaultServerURL = "https://" BRACKWEN_DEFAULT_HOST "/api/brackwen/monitor";

// A service URL that passed normalizeServerURL, the only maker of one, so
// that the URL is parsed once, where it enters (setup's --server, the
// configuration file), and never again on its way to the wire: pairing, the
// upload and the exchange take this record, which no URL text converts to.
// It holds the canonical text (what config.json stores and messages quote),
// the parts the first hop connects to and their origin, the one origin to
// which the bearer token goes. The default record, the service URL of a rig
// without configuration, is the empty text: an exchange with it fails as one
// with the empty text would.
class serviceURL {
 public:
  serviceURL();

  const std::string& text() const { return Text; }
  // What the first hop connects to, or why the exchange refuses the URL: the
  // gate checks that a port is digits, hopTarget also that it is 1 to 65535.
  const result<httpTarget>& target() const { return Target; }
  // The origin of target(); empty when there is none.
  const urlOrigin& origin() const { return Origin; }

 private:
  serviceURL(std::string text, result<httpTarget> target);
  friend result<serviceURL> normalizeServerURL(std::string_view text);

  std::string Text;
  result<httpTarget> Target;
  urlOrigin Origin;
};

// The canonical form of a service URL: white space at both ends and every
// trailing "/" removed, defaultServerURL for an empty text. Fails with
// "monitor server URL is invalid" for anything but an absolute URL with a host
// and without user information, query or fragment, and with "monitor server URL
// must use HTTPS; HTTP is allowed only for localhost testing" for any scheme
// but https, or http to a host other than localhost, 127.0.0.1 and [::1].
result<serviceURL> normalizeServerURL(std::string_view text);

// Setup's --server text: none when it is empty or only "/" (the stored URL
// stays), else the text through normalizeServerURL. Its trailing "/" go first,
// before the gate trims the white space and removes them again, so
// "https://h/api/ /" gives "https://h/api".
result<std::optional<serviceURL>> serverOption(std::string_view text);

}  // namespace brackwen
