#include "service/exchange.h"

#include <memory>

#include "base/text.h"
#include "base/version.h"
#include "platform/http.h"

namespace brackwen {

namespace {

const std::string userAgent = std::string("BrackwenMonitor/") + monitorVersion;

std::vector<std::pair<std::string, std::string>> headersFor(const apiHop& hop, std::string_view token) {
  std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/json"}};
  if (hop.Post) headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("User-Agent", userAgent);
  if (!token.empty() && hop.WithToken) headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return headers;
}

error unreachable(error cause) { return wrapError("could not reach Brackwen", std::move(cause)); }

// The refusal of a final status outside 200 to 299.
error refusal(int statusCode, const std::string& body) {
  std::string text;
  const jsonField fields[] = {{"error", &text}};
  if (!readJSON(body, fields)) text.clear();
  if (!text.empty()) return makeError("Brackwen rejected the request: " + outsideText(text));
  return makeError("Brackwen rejected the request (HTTP " + std::to_string(statusCode) + ")");
}

status exchange(std::string_view url, std::string_view token, const jsonValue& body,
                std::optional<std::span<const jsonField>> reply) {
  auto text = writeJSON(body);
  if (!text) return fail(text.error());
  auto service = originOf(url);
  if (!service) return fail(service.error());

  const auto deadline = std::chrono::steady_clock::now() + apiTimeLimit;
  apiHop hop{std::string(url), true, true};
  for (int redirects = 0;;) {
    httpRequest request;
    request.Post = hop.Post;
    request.URL = hop.URL;
    request.Headers = headersFor(hop, token);
    if (hop.Post) request.Body = *text;
    request.TimeLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    request.ReplyCap = apiReplyCap;

    auto answer = sendHTTP(request);
    if (!answer) return fail(unreachable(answer.error()));

    if (isRedirectStatus(answer->Status) && !answer->Location.empty()) {
      if (++redirects > apiMaxRedirects) {
        return fail(unreachable(makeError("stopped after " + std::to_string(redirects) + " redirects")));
      }
      auto next = followRedirect(hop, answer->Status, answer->Location, *service);
      if (!next) return fail(unreachable(next.error()));
      hop = std::move(*next);
      continue;
    }

    if (answer->ReadError) return fail(*answer->ReadError);
    if (answer->Status < 200 || answer->Status > 299) return fail(refusal(answer->Status, answer->Body));
    if (!reply) return {};
    if (auto read = readJSON(answer->Body, *reply); !read) {
      return fail(wrapError("Brackwen returned invalid data", read.error()));
    }
    return {};
  }
}

}  // namespace

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

result<apiHop> followRedirect(const apiHop& from, int status, std::string_view location,
                              const urlOrigin& service) {
  auto target = resolveReference(from.URL, location);
  if (!target) return fail(wrapError("invalid redirect location " + quote(location), target.error()));
  auto parts = parseURL(*target);
  if (!parts) return fail(wrapError("invalid redirect location " + quote(location), parts.error()));
  if (std::string scheme = lowerASCII(parts->Scheme); scheme != "http" && scheme != "https") {
    return fail("redirect to " + quote(scheme) + " refused; only HTTP and HTTPS are followed");
  }
  auto origin = originOf(*target);
  if (!origin) return fail(wrapError("invalid redirect location " + quote(location), origin.error()));
  auto current = originOf(from.URL);
  if (current && current->Scheme == "https" && origin->Scheme == "http" && !isLoopbackHost(origin->Host)) {
    return fail("redirect from HTTPS to HTTP refused");
  }
  apiHop next;
  next.URL = std::move(*target);
  next.Post = (status == 307 || status == 308) ? from.Post : false;
  next.WithToken = *origin == service;
  return next;
}

error redactSecret(const error& err, std::string_view secret) {
  error out = err;
  if (secret.empty()) return out;
  for (std::size_t at = 0; (at = out.Message.find(secret, at)) != std::string::npos;) {
    out.Message.replace(at, secret.size(), "[token]");
    at += 7;
  }
  if (out.Inner) out.Inner = std::make_shared<const error>(redactSecret(*out.Inner, secret));
  return out;
}

status apiRequest(std::string_view url, std::string_view token, const jsonValue& body,
                  std::optional<std::span<const jsonField>> reply) {
  status result = exchange(url, token, body, reply);
  if (!result) return fail(redactSecret(result.error(), token));
  return result;
}

}  // namespace brackwen
