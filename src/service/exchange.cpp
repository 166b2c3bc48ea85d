/*
 * Runs one JSON POST to the service as a loop of hops. apiRequest holds the token mask for the
 * whole call. exchange writes the body, checks the token and builds the first hop, then sends each
 * hop under one shared deadline. On a redirect answer it asks followRedirect for the next hop;
 * otherwise it turns the final answer into success, a parsed reply or a readable error.
 * followRedirect sets the next hop's method, token and HTTPS state from the previous hop and the
 * service's origin. Transport failures and refused redirects are wrapped as "could not reach
 * Brackwen".
 */
#include "service/exchange.h"

#include <vector>

#include "base/ascii.h"
#include "base/deadline.h"
#include "base/text.h"
#include "base/version.h"
#include "base/wipe.h"
#include "platform/http.h"

namespace brackwen {

namespace {

// Built once, at static initialization, from monitorVersion.
const std::string userAgent = std::string("BrackwenMonitor/") + monitorVersion;

std::vector<std::pair<std::string, std::string>> headersFor(const apiHop& hop, std::string_view token) {
  std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/json"}};
  if (hop.Post) headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("User-Agent", userAgent);
  // An empty token sends no Authorization header at all, and neither does a hop whose WithToken
  // was cleared for leaving the service's origin.
  if (!token.empty() && hop.WithToken) headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return headers;
}

// Every refused hop reads "redirect to "<Location as sent>" refused: <why>".
std::string refusedTitle(std::string_view location) { return "redirect to " + quote(location) + " refused"; }

std::string refused(std::string_view location, std::string_view why) {
  return refusedTitle(location) + ": " + std::string(why);
}

// The first hop to url, or why the service URL is refused.
result<apiHop> hopTo(std::string_view url, const result<httpTarget>& target) {
  if (!target) return fail(wrapError("invalid service URL " + quote(url), target.error()));
  apiHop hop;
  hop.URL = std::string(url);
  hop.UsedHTTPS = target->Secure;
  hop.Target = *target;
  return hop;
}

error unreachable(error cause) { return wrapError("could not reach Brackwen", std::move(cause)); }

// The refusal of a final status outside 200 to 299.
error refusal(int statusCode, const std::string& body) {
  std::string text;
  const jsonField fields[] = {{"error", &text}};
  // When readJSON fails, as for a non-JSON body, text is cleared; an empty "error" string ends up
  // the same way, so both give the status-code form, such as "Brackwen rejected the request (HTTP
  // 401)".
  if (!readJSON(body, fields)) text.clear();
  if (!text.empty()) return makeError("Brackwen rejected the request: " + outsideText(text));
  return makeError("Brackwen rejected the request (HTTP " + std::to_string(statusCode) + ")");
}

status exchange(const serviceURL& url, std::string_view token, const jsonValue& body,
                std::optional<std::span<const jsonField>> reply) {
  // The body is written before anything is sent, so a body that cannot be serialized fails with
  // its own error and no request.
  auto text = writeJSON(body);
  if (!text) return fail(text.error());
  if (!sendableToken(token))
    return fail("the stored token is unusable: it holds a control character; pair this rig again");
  auto first = firstHop(url);
  if (!first) return fail(first.error());
  const urlOrigin& service = url.origin();

  // One deadline for the whole chain: each hop gets only the time left, so redirects cannot
  // stretch the exchange past apiTimeLimit.
  const auto deadline = std::chrono::steady_clock::now() + apiTimeLimit;
  apiHop hop = std::move(*first);
  for (int redirects = 0;;) {
    httpRequest request;
    request.Post = hop.Post;
    request.URL = hop.URL;
    request.Target = hop.Target;
    request.Headers = headersFor(hop, token);
    if (hop.Post) request.Body = *text;
    request.TimeLeft = timeLeft(deadline);
    request.ReplyCap = apiReplyCap;

    auto answer = sendHTTP(request);
    // The hop's copy of the bearer token goes as soon as the hop is sent.
    for (auto& header : request.Headers) wipeText(header.second);
    if (!answer) return fail(unreachable(answer.error()));

    // A redirect status without a Location is final and falls through to the status check, so a
    // bare 302 reads as a rejection.
    if (isRedirectStatus(answer->Status) && !answer->Location.empty()) {
      if (answer->LocationCount > 1) {
        return fail(unreachable(makeError(refused(
            answer->Location, "the reply has " + std::to_string(answer->LocationCount) + " Location headers"))));
      }
      // The counter rises before the check: with apiMaxRedirects at 9, the ninth redirect is
      // followed, and the tenth fails as "stopped after 10 redirects" after ten requests.
      if (++redirects > apiMaxRedirects) {
        return fail(unreachable(makeError("stopped after " + std::to_string(redirects) + " redirects")));
      }
      auto next = followRedirect(hop, answer->Status, answer->Location, service);
      if (!next) return fail(unreachable(next.error()));
      hop = std::move(*next);
      continue;
    }

    // A read error on the final answer is reported as it is, ahead of the status check.
    if (answer->ReadError) return fail(*answer->ReadError);
    if (answer->Status < 200 || answer->Status > 299) return fail(refusal(answer->Status, answer->Body));
    // Without reply fields the body is never parsed, so any 2xx body, even an empty or HTML one,
    // is success.
    if (!reply) return {};
    if (auto read = readJSON(answer->Body, *reply); !read) {
      return fail(wrapError("Brackwen returned invalid data", read.error()));
    }
    return {};
  }
}

}  // namespace

result<apiHop> firstHop(const serviceURL& url) { return hopTo(url.text(), url.target()); }

result<apiHop> firstHop(std::string_view url) { return hopTo(url, hopTarget(url)); }

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

result<apiHop> followRedirect(const apiHop& from, int status, std::string_view location, const urlOrigin& service) {
  // A relative Location resolves against the hop that answered, not against the service URL.
  auto resolved = resolveReference(from.URL, location);
  if (!resolved) return fail(wrapError(refusedTitle(location), resolved.error()));
  auto parts = parseURL(*resolved);
  if (!parts) return fail(wrapError(refused(location, "invalid target"), parts.error()));
  if (std::string scheme = lowerASCII(parts->Scheme); scheme != "http" && scheme != "https") {
    return fail(refused(location, "only HTTP and HTTPS are followed"));
  }
  auto target = hopTarget(*parts, *resolved);
  if (!target) return fail(wrapError(refused(location, "invalid target"), target.error()));
  if (!plainHost(target->Host)) return fail(refused(location, "host " + quote(target->Host) + " is not a plain name"));
  urlOrigin origin = originOf(*target);
  // UsedHTTPS carries over from every earlier hop, so once any hop used HTTPS, plain HTTP to a
  // host that is not loopback is refused at every later hop.
  if (from.UsedHTTPS && !target->Secure && !isLoopbackHost(target->Host)) {
    return fail(refused(location, "plain HTTP after HTTPS is followed only to a loopback host"));
  }
  // 301, 302 and 303 may leave the origin because the next hop becomes a GET without the body.
  if ((status == 307 || status == 308) && origin != service) {
    return fail(refused(location, "a " + std::to_string(status) +
                                      " answer would send the request again, body and all, to another origin"));
  }
  apiHop next;
  next.URL = std::move(*resolved);
  next.Post = (status == 307 || status == 308) ? from.Post : false;
  // Compared with the service's origin rather than the previous hop's, so a chain that leaves the
  // origin and comes back sends the token again.
  next.WithToken = origin == service;
  next.UsedHTTPS = from.UsedHTTPS || target->Secure;
  next.Target = std::move(*target);
  return next;
}

status apiRequest(const serviceURL& url, std::string_view token, const jsonValue& body,
                  std::optional<std::span<const jsonField>> reply) {
  // Outside text that enters a message of the exchange (the service's error
  // text, a Location, libcurl's detail) has the token masked; our own words
  // around it are left alone.
  maskedSecret mask(token);
  // mask stays alive until exchange returns, so it covers every error text built during the
  // exchange.
  return exchange(url, token, body, reply);
}

// For example "\xC2\x85" (U+0085) is refused and "\xC2\xA0" (U+00A0) passes; a 0xC2 that is the
// last byte is not caught by the second check.
bool sendableToken(std::string_view token) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    auto byte = static_cast<unsigned char>(token[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F in UTF-8.
    if (byte == 0xC2 && i + 1 < token.size() && static_cast<unsigned char>(token[i + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace brackwen
