// The URL gate: the input's first line is a service URL, the second a
// redirect Location. Checks that the canonical form is stable (trimming and
// slash removal each run once, so only a form that ends in white space, once
// hidden behind a slash, changes on a second pass), that the record holds
// what a parse of its own text gives, and that the token never follows a
// redirect to another origin or from HTTPS to HTTP.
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
  const std::string& url = server->text();
  auto again = normalizeServerURL(url);
  if (trimSpace(url) == url) {
    fuzz::check(again && again->text() == url, "normalizeServerURL is idempotent");
  }
  // The gate checks the port's digits, not its range; the record holds the
  // refusal of a port 0 or past 65535 for the exchange to report.
  auto target = hopTarget(url);
  fuzz::check(target.has_value() == server->target().has_value(), "the record's target is its text's");
  if (!target) return 0;
  const httpTarget& held = *server->target();
  fuzz::check(held.Secure == target->Secure && held.Host == target->Host && held.Port == target->Port &&
                  held.PathAndQuery == target->PathAndQuery,
              "the record's target is its text's");
  auto service = originOf(url);
  fuzz::check(service && *service == server->origin(), "the record's origin is its text's");

  auto hop = firstHop(*server);
  fuzz::check(hop.has_value(), "a record with a target gives a first hop");
  if (!hop) return 0;
  for (int status : {302, 307}) {
    auto next = followRedirect(*hop, status, second, server->origin());
    if (!next) continue;
    auto reached = originOf(next->URL);
    fuzz::check(reached.has_value(), "a redirect target has an origin");
    if (next->WithToken) fuzz::check(*reached == server->origin(), "the token stays with its origin");
    if (server->origin().Scheme == "https" && reached->Scheme == "http") {
      fuzz::check(isLoopbackHost(reached->Host), "no HTTPS to HTTP but on loopback");
    }
  }
  return 0;
}
