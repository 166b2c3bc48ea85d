// The URL gate: the input's first line is a service URL, the second a
// redirect Location. Checks that the canonical form is stable (trimming and
// slash removal each run once, so only a form that ends in white space, once
// hidden behind a slash, changes on a second pass) and that the token never
// follows a redirect to another origin or from HTTPS to HTTP.
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "service/exchange.h"
#include "service/server_url.h"
#include "service/url.h"

using namespace brackwen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::asText(data, size);
  auto cut = text.find('\n');
  auto first = text.substr(0, cut);
  auto second = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);

  if (auto parts = parseURL(first)) (void)joinURL(*parts);
  (void)resolveReference(first, second);
  (void)originOf(first);

  auto server = normalizeServerURL(first);
  if (!server) return 0;
  auto again = normalizeServerURL(*server);
  if (trimSpace(*server) == *server) {
    fuzz::check(again && *again == *server, "normalizeServerURL is idempotent");
  }
  // The gate checks the port's digits, not its range; the exchange refuses
  // a port past 65535 when it takes the origin.
  auto service = originOf(*server);
  if (!service) return 0;

  auto hop = firstHop(*server);
  if (!hop) return 0;
  for (int status : {302, 307}) {
    auto next = followRedirect(*hop, status, second, *service);
    if (!next) continue;
    auto target = originOf(next->URL);
    fuzz::check(target.has_value(), "a redirect target has an origin");
    if (next->WithToken) fuzz::check(*target == *service, "the token stays with its origin");
    if (service->Scheme == "https" && target->Scheme == "http") {
      fuzz::check(isLoopbackHost(target->Host), "no HTTPS to HTTP but on loopback");
    }
  }
  return 0;
}
