#include "service/server_url.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace brackwen {
namespace {

const std::string invalid = "monitor server URL is invalid";
const std::string needHTTPS = "monitor server URL must use HTTPS; HTTP is allowed only for localhost testing";

TEST(ServerURL, Default) {
  EXPECT_EQ(defaultServerURL, "https://" BRACKWEN_DEFAULT_HOST "/api/brackwen/monitor");
  for (const char* text : {"", "   ", " \t\r\n\u3000", "/", "///", " / "}) {
    EXPECT_EQ(normalizeServerURL(text).value_or("?"), defaultServerURL) << quote(text);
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
    EXPECT_EQ(*got, c.want) << quote(c.in);
    EXPECT_EQ(normalizeServerURL(*got).value_or("?"), *got) << "not idempotent for " << quote(c.in);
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
      ASSERT_FALSE(got) << quote(c.in) << " gave " << *got;
      EXPECT_EQ(got.error().Message, c.want) << quote(c.in);
      continue;
    }
    ASSERT_TRUE(got) << quote(c.in) << ": " << got.error().Message;
    EXPECT_EQ(*got, c.want) << quote(c.in);
    EXPECT_EQ(normalizeServerURL(*got).value_or("?"), c.again) << quote(c.in);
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
    ASSERT_FALSE(got) << quote(c.in) << " gave " << *got;
    EXPECT_EQ(got.error().Message, c.want) << quote(c.in);
    EXPECT_FALSE(got.error().Inner) << quote(c.in);
  }
}

}  // namespace
}  // namespace brackwen
