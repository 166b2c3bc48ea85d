// The exchange against tools/hostile-service, on both targets: the token
// kept out of messages however the service echoes it back, refused redirects
// in one form, the Location read as bytes, once, and request targets
// percent-encoded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "service/exchange.h"
#include "service/pair.h"
#include "service/upload.h"
#include "testing/hostile_service.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

using nlohmann::json;

struct hostileExchange : ::testing::Test {
  static inline testing::hostileService* Hostile = nullptr;
  static void SetUpTestSuite() { Hostile = new testing::hostileService; }
  static void TearDownTestSuite() {
    delete Hostile;
    Hostile = nullptr;
  }

  static serviceURL url(const std::string& chain) {
    return normalizeServerURL(Hostile->Service + "/r/" + chain + "/0").value();
  }

  // The requests either origin received whose target is exactly target.
  static std::vector<json> received(const std::string& target) {
    std::vector<json> found;
    for (const json& request : json::parse(Hostile->record())) {
      if (request["target"] == target) found.push_back(request);
    }
    return found;
  }
};

const jsonValue sampleBody = jsonObject{{"action", "telemetry"}};

std::string outcome(const status& s) { return s ? "ok" : errorText(s.error()); }

// No four bytes in a row of the token show anywhere in text.
::testing::AssertionResult holdsNoPieceOf(const std::string& text, const std::string& token) {
  for (std::size_t i = 0; i + 4 <= token.size(); ++i) {
    if (text.find(token.substr(i, 4)) != std::string::npos) {
      return ::testing::AssertionFailure() << quote(token.substr(i, 4)) << " of the token shows in " << text;
    }
  }
  return ::testing::AssertionSuccess();
}

const std::string token = "TOKSECRET0123456789abcdef";

// The service's error text holds the token at every offset around the cut
// after 512 bytes: it is masked before the text is cut, so no part of it is
// left in front of the cut.
TEST_F(hostileExchange, TheTokenInAnErrorTextIsMaskedWhereverTheCutFalls) {
  const std::string rejected = "Brackwen rejected the request: ";
  for (std::size_t at = 512 - token.size() - 2; at <= 513; ++at) {
    SCOPED_TRACE(at);
    std::string got = outcome(apiRequest(url("echo-error-" + std::to_string(at)), token, sampleBody, std::nullopt));
    EXPECT_TRUE(got.starts_with(rejected + std::string(std::min<std::size_t>(at, 512), 'A'))) << got;
    EXPECT_TRUE(holdsNoPieceOf(got, token));
    // The mark stands whole wherever the token started before the cut.
    if (at < 512) {
      EXPECT_NE(got.find(std::string(at, 'A') + "[token]"), std::string::npos) << got;
    }
  }
}

// The same for a Location that the exchange refuses and quotes.
TEST_F(hostileExchange, TheTokenInALocationIsMaskedWhereverTheCutFalls) {
  const std::string refused = "could not reach Brackwen: redirect to \"" + Hostile->Other + "/r/echo-location-";
  const std::string why = " refused: a 307 answer would send the request again, body and all, to another origin";
  for (std::size_t at = 512 - token.size() - 2; at <= 513; ++at) {
    SCOPED_TRACE(at);
    std::string chain = "echo-location-" + std::to_string(at);
    std::string got = outcome(apiRequest(url(chain), token, sampleBody, std::nullopt));
    EXPECT_TRUE(got.starts_with(refused)) << got;
    EXPECT_TRUE(got.ends_with(why)) << got;
    EXPECT_TRUE(holdsNoPieceOf(got, token));
    if (at < 512) {
      EXPECT_NE(got.find("a[token]"), std::string::npos) << got;
    }
    EXPECT_TRUE(received("/r/" + chain + "/1").empty());
  }
}

// Only outside text is searched for the token, never our own words; and a
// token too short to be a secret is not searched for at all.
TEST_F(hostileExchange, OnlyOutsideTextIsSearchedForTheToken) {
  struct row {
    std::string Token, Want;
  };
  const row rows[] = {
      {"e", "Brackwen rejected the request: token rejected: maintenance until seven"},
      {"rejected", "Brackwen rejected the request: token [token]: maintenance until seven"},
      {"1234567", "Brackwen rejected the request: token rejected: maintenance until seven"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(outcome(apiRequest(url("error-words"), r.Token, sampleBody, std::nullopt)), r.Want) << r.Token;
  }
  // Short: the error text holds it whole, as it came.
  std::string got = outcome(apiRequest(url("echo-error-3"), "e", sampleBody, std::nullopt));
  EXPECT_EQ(got, "Brackwen rejected the request: AAAeBBBBBBBB");
}

// The Location is read once, from its bytes, as UTF-8; a long one whole; a
// reply with two is refused.
TEST_F(hostileExchange, TheLocationIsReadAsBytesOnce) {
  // "/r/über/1" in UTF-8 goes out as "%C3%BC".
  EXPECT_EQ(outcome(apiRequest(url("utf8-location"), "tok", sampleBody, std::nullopt)), "ok");
  EXPECT_EQ(received("/r/%C3%BCber/1").size(), 1u);

  // About 98 KB: the refusal quotes its first 512 bytes and counts the rest.
  std::size_t size = (Hostile->Other + "/r/long-location/1?").size() + 98'000;
  std::string got = outcome(apiRequest(url("long-location"), "tok", sampleBody, std::nullopt));
  EXPECT_TRUE(got.starts_with("could not reach Brackwen: redirect to \"" + Hostile->Other + "/r/long-location/1?xxx"))
      << got.substr(0, 200);
  // Wine reads no reply line beyond 1,460 bytes and cuts the Location there;
  // Windows reads it whole, up to the header limit that the client raises.
  std::string rest = testing::underWine() ? "" : std::to_string(size - 512);
  EXPECT_NE(got.find("\"... (" + rest), std::string::npos) << got.substr(got.size() - 200);
  EXPECT_TRUE(
      got.ends_with(" more bytes) refused: a 307 answer would send the request again, body and all, to another "
                    "origin"))
      << got.substr(got.size() - 200);

  EXPECT_EQ(
      outcome(apiRequest(url("two-locations"), "tok", sampleBody, std::nullopt)),
      "could not reach Brackwen: redirect to \"/r/two-a/1, /r/two-b/1\" refused: the reply has 2 Location headers");
  EXPECT_TRUE(received("/r/two-a/1").empty());
  EXPECT_TRUE(received("/r/two-b/1").empty());
}

// A service URL with a blank or another character that a request target
// cannot hold raw: pairing and uploading reach it, percent-encoded.
TEST_F(hostileExchange, PairingAndUploadReachAPathWithABlank) {
  auto paired = pair(normalizeServerURL(Hostile->Service + "/r/pair here/0/").value(), "CODE-1", {});
  ASSERT_TRUE(paired) << errorText(paired.error());
  EXPECT_EQ(paired->ServerURL.text(), Hostile->Service + "/r/pair here/0");
  EXPECT_EQ(received("/r/pair%20here/0").size(), 1u);

  struct row {
    std::string Path, Target;
  };
  const row rows[] = {
      {"/r/up load/0", "/r/up%20load/0"},
      {"/r/up\u3000load/0", "/r/up%E3%80%80load/0"},
      {"/r/up\"<{|}>load/0", "/r/up%22%3C%7B%7C%7D%3Eload/0"},
      {"/r/up%20load-2/0", "/r/up%20load-2/0"},  // an escape stays as it is
  };
  for (const row& r : rows) {
    monitorConfig config = *paired;
    config.ServerURL = normalizeServerURL(Hostile->Service + r.Path).value();
    EXPECT_EQ(outcome(upload(config, {}, 60)), "ok") << r.Path;
    auto seen = received(r.Target);
    ASSERT_EQ(seen.size(), 1u) << r.Target;
    EXPECT_EQ(seen[0]["headers"].value("Authorization", ""), "Bearer tok-hostile-0123456789");
  }
}

}  // namespace
}  // namespace brackwen
