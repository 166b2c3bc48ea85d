/*
 * Parses the origins that hostile-service announces, and fetches its request record over plain
 * HTTP.
 */
#include "testing/hostile_service.h"

#include <stdexcept>

#include "platform/http.h"
#include "service/exchange.h"
#include "testing/testing.h"

namespace brackwen::testing {

bool parseHostileOrigins(const std::string& text, hostileService& into) {
  for (const std::string& line : splitLines(text)) {
    if (line.starts_with("service ")) into.Service = line.substr(8);
    if (line.starts_with("other ")) into.Other = line.substr(6);
  }
  return !into.Service.empty() && !into.Other.empty();
}

std::string hostileService::record() const {
  std::string url = Service + "/record";
  auto reply = sendHTTP(httpRequest{false, url, hopTarget(url).value(), {}, "", std::chrono::seconds(10)});
  // A transport failure or any status but 200 throws, so a test fails instead of reading an empty
  // record.
  if (!reply || reply->Status != 200) throw std::runtime_error("GET " + url + " failed");
  return reply->Body;
}

}  // namespace brackwen::testing
