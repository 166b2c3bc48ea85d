// The redirect decision against a second parser: the input's first line is
// the URL of the current hop (also the service's), the second a Location.
// Wherever a hop is followed, libcurl's own URL parser (curl_url), resolving
// the same Location against the same URL, must find the scheme, host and port
// that the hop connects to; where the two parsers disagree the hop must have
// been refused. The token goes along only to the service's origin.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "service/exchange.h"
#include "service/url.h"

using namespace brackwen;

namespace {

struct curlURLFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct curlView {
  bool OK = false;
  std::string Scheme, Host, Port;
};

std::string part(CURLU* url, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(url, which, &value, flags) == CURLUE_OK && value != nullptr) out = value;
  curl_free(value);
  return out;
}

// libcurl's reading of base alone, or of location resolved against base as
// it follows a redirect.
curlView curlReads(const std::string& base, const std::string* location) {
  std::unique_ptr<CURLU, curlURLFree> url(curl_url());
  curlView view;
  // A blank is sent percent-encoded, where libcurl takes it only when told to.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK) return view;
  if (location != nullptr &&
      curl_url_set(url.get(), CURLUPART_URL, location->c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return view;
  }
  view.OK = true;
  view.Scheme = part(url.get(), CURLUPART_SCHEME, 0);
  view.Host = part(url.get(), CURLUPART_HOST, 0);
  view.Port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::asText(data, size);
  auto cut = text.find('\n');
  if (cut == std::string_view::npos) return 0;
  std::string from(text.substr(0, cut)), location(text.substr(cut + 1));
  if (from.find('\0') != std::string::npos || location.find('\0') != std::string::npos) return 0;

  auto hop = firstHop(from);
  if (!hop) return 0;
  // The Linux client refuses a first hop that libcurl reads otherwise, so
  // no redirect ever follows it there.
  curlView start = curlReads(from, nullptr);
  if (!start.OK || !equalFold(start.Host, hop->Target.Host) || start.Port != std::to_string(hop->Target.Port)) return 0;
  const urlOrigin service = originOf(hop->Target);
  for (int status : {302, 307}) {
    auto next = followRedirect(*hop, status, location, service);
    if (!next) continue;
    curlView curl = curlReads(from, &location);
    fuzz::check(curl.OK, "a followed Location is one that libcurl can read");
    fuzz::check(equalFold(curl.Scheme, next->Target.Secure ? "https" : "http"), "libcurl reads the same scheme");
    fuzz::check(equalFold(curl.Host, next->Target.Host), "libcurl reads the same host");
    fuzz::check(curl.Port == std::to_string(next->Target.Port), "libcurl reads the same port");
    fuzz::check(!next->WithToken || originOf(next->Target) == service, "the token stays with its origin");
    if (status == 307) fuzz::check(originOf(next->Target) == service, "a 307 stays with the service's origin");
    if (hop->UsedHTTPS && !next->Target.Secure) fuzz::check(isLoopbackHost(next->Target.Host), "no HTTPS to HTTP");
  }
  return 0;
}
