#include "service/server_url.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace brackwen {
namespace {

const std::string invalid = "monitor server URL is invalid";
const std::string needHTTPS = "monitor server URL must use HTTPS; HTTP is allowed only for localhost testing";

// The record's text, or "?" when the gate refused.
std::string textOf(const result<serviceURL>& url) { return url ? url->text() : "?"; }

TEST(ServerURL, Default) {
  EXPECT_EQ(defaultServerURL, "https://" BRACKWEN_DEFAULT_HOST "/api/brackwen/monitor");
  for (const char* text : {"", "   ", " \t\r\n\u3000", "/", "///", " / "}) {
    EXPECT_EQ(textOf(normalizeServerURL(text)), defaultServerURL) << quote(text);
  }
}

TEST(ServerURL, Accepted) {
  struct {
    std::string in, want;
  } cases[] = {
      {"https://example.com/api/brackwen/monitor", "https://example.com/api/brackwen/monitor"},
      {"  https://example.com/api/brackwen/monitor//  ", "https://example.com/api/brackwen/monitor"},
      {"https://example.com/api/ \n", "https://example.com/api"},
      {"HTTPS://EXAMPLE.com/Api", "HTTPS://EXAMPLE.com/Api"},
      {"Http://LocalHost:8080/x", "Http://LocalHost:8080/x"},
      {"http://localhost", "http://localhost"},
      {"http://localhost:1/", "http://localhost:1"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api"},
      {"http://[::1]", "http://[::1]"},
      {"http://[::1]:8443/api/", "http://[::1]:8443/api"},
      {"https://example.com", "https://example.com"},
      {"https://example.com:8443", "https://example.com:8443"},
      {"https://example.com/api?", "https://example.com/api?"},
      {"https://example.com/api#", "https://example.com/api#"},
      {"https://example.com?#", "https://example.com?#"},
      {"https://[2001:db8::1]/x", "https://[2001:db8::1]/x"},
      {"https://example.com/a%20b", "https://example.com/a%20b"},
      // A blank in the path is the path's own; it is sent as "%20".
      {"https://example.com/a b/api/", "https://example.com/a b/api"},
  };
  for (const auto& c : cases) {
    auto got = normalizeServerURL(c.in);
    ASSERT_TRUE(got) << quote(c.in) << ": " << got.error().Message;
    EXPECT_EQ(got->text(), c.want) << quote(c.in);
    EXPECT_EQ(textOf(normalizeServerURL(got->text())), got->text()) << "not idempotent for " << quote(c.in);
  }
}

// Trimming and the removal of trailing slashes run once each, in that order:
// white space that a "/" followed is not trimmed. A tab then meets the
// parser, which refuses it; a Unicode space stays in the path. Such a result
// is no longer a fixed point: a second pass trims what the slash hid.
TEST(ServerURL, EachStepRunsOnce) {
  struct {
    std::string in, want, again;  // want: the URL or the error; again: a second pass over it
  } cases[] = {
      {"https://x.invalid/api \t/", invalid, ""},
      {"https://x.invalid/api\t/", invalid, ""},
      {"https://x.invalid/api\u3000/", "https://x.invalid/api\u3000", "https://x.invalid/api"},
      {"https://x.invalid/api/\u00a0/", "https://x.invalid/api/\u00a0", "https://x.invalid/api"},
      {"https://x.invalid/api /", "https://x.invalid/api ", "https://x.invalid/api"},
      {" https://x.invalid/api/ \u3000", "https://x.invalid/api", "https://x.invalid/api"},
  };
  for (const auto& c : cases) {
    auto got = normalizeServerURL(c.in);
    if (c.again.empty()) {
      ASSERT_FALSE(got) << quote(c.in) << " gave " << got->text();
      EXPECT_EQ(got.error().Message, c.want) << quote(c.in);
      continue;
    }
    ASSERT_TRUE(got) << quote(c.in) << ": " << got.error().Message;
    EXPECT_EQ(got->text(), c.want) << quote(c.in);
    EXPECT_EQ(textOf(normalizeServerURL(got->text())), c.again) << quote(c.in);
  }
}

TEST(ServerURL, Rejected) {
  struct {
    std::string in, want;
  } cases[] = {
      {"example.com/api", invalid},
      {"/api/brackwen/monitor", invalid},
      {"//example.com/api", invalid},
      {"https:example.com/api", invalid},
      {"https://", invalid},
      {"https:///api", invalid},
      {"https://:443/api", invalid},
      {"https://example.com:https/api", invalid},
      {"https://example.com:-1/api", invalid},
      {"https://user@example.com/api", invalid},
      {"https://user:secret@example.com/api", invalid},
      {"ftp://user@example.com/", invalid},  // invalid before the scheme test
      {"https://example.com/api?x=1", invalid},
      {"https://example.com/api#top", invalid},
      {"http://localhost/api?x", invalid},
      {"https://exa mple.com/", invalid},
      {"https://example.com/a\x01", invalid},
      {"https://example.com/a%zz", invalid},
      {"https://[::1/", invalid},
      {"https://[::g]/", invalid},
      {"http://example.com/api", needHTTPS},
      {"HTTP://EXAMPLE.COM", needHTTPS},
      {"http://127.0.0.2/api", needHTTPS},
      {"http://localhost.example.com/api", needHTTPS},
      {"http://mylocalhost/api", needHTTPS},
      {"http://[::2]/api", needHTTPS},
      {"http://[0:0:0:0:0:0:0:1]/api", needHTTPS},
      {"ftp://example.com/file", needHTTPS},
      {"wss://example.com/socket", needHTTPS},
      {"ws://localhost/socket", needHTTPS},
  };
  for (const auto& c : cases) {
    auto got = normalizeServerURL(c.in);
    ASSERT_FALSE(got) << quote(c.in) << " gave " << got->text();
    EXPECT_EQ(got.error().Message, c.want) << quote(c.in);
    EXPECT_FALSE(got.error().Inner) << quote(c.in);
  }
}

// The record carries what the first hop connects to and its origin, from the
// gate's one parse. A port the gate lets through (it checks digits only) but
// no hop can use is the exchange's to refuse, as is the empty record.
TEST(ServerURL, RecordHoldsTargetAndOrigin) {
  auto url = normalizeServerURL(" HTTPS://Rigs.EXAMPLE.com:8443/a b/ ");
  ASSERT_TRUE(url) << url.error().Message;
  ASSERT_TRUE(url->target()) << url->target().error().Message;
  EXPECT_TRUE(url->target()->Secure);
  EXPECT_EQ(url->target()->Host, "Rigs.EXAMPLE.com");
  EXPECT_EQ(url->target()->Port, 8443);
  EXPECT_EQ(url->target()->PathAndQuery, "/a%20b");
  EXPECT_EQ(url->origin(), (urlOrigin{"https", "rigs.example.com", 8443}));

  url = normalizeServerURL("http://[::1]");
  ASSERT_TRUE(url && url->target());
  EXPECT_EQ(url->target()->PathAndQuery, "/");
  EXPECT_EQ(url->origin(), (urlOrigin{"http", "::1", 80}));

  for (std::string port : {"0", "65536"}) {
    url = normalizeServerURL("https://example.com:" + port + "/api");
    ASSERT_TRUE(url) << port;
    ASSERT_FALSE(url->target()) << port;
    EXPECT_EQ(url->target().error().Message, "invalid port \"" + port + "\" in URL");
  }

  serviceURL none;
  EXPECT_EQ(none.text(), "");
  ASSERT_FALSE(none.target());
  EXPECT_EQ(none.target().error().Message, "URL is not absolute");
}

// Setup's --server: trailing "/" go before the gate sees the text, and a text
// of nothing else is none given.
TEST(ServerURL, SetupOption) {
  struct {
    std::string in, want;  // want: the URL, "none" or the error
  } cases[] = {
      {"", "none"},
      {"///", "none"},
      {" ", std::string(defaultServerURL)},
      {" / ", std::string(defaultServerURL)},
      {"https://h.example/api/ /", "https://h.example/api"},
      {"https://h.example/api\u3000/", "https://h.example/api"},
      {"http://h.example/api/", needHTTPS},
  };
  for (const auto& c : cases) {
    auto got = serverOption(c.in);
    std::string text = !got ? got.error().Message : *got ? (*got)->text() : "none";
    EXPECT_EQ(text, c.want) << quote(c.in);
  }
}

}  // namespace
}  // namespace brackwen
