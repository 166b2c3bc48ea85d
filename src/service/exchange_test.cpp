// The exchange's decisions that need no server: which redirects are followed
// and with what, and the token kept out of messages.
#include "service/exchange.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace brackwen {
namespace {

// Each row gives the current hop's URL, whether that hop was a POST, the status, and the raw
// Location text. It then gives either the expected next URL with its POST and token flags, or the
// expected error text.
TEST(FollowRedirect, Decisions) {
  // Whether the token travels depends on this origin, not on the previous hop. In the row that
  // goes from cdn back to api with a 307, the POST and the token are both kept.
  const urlOrigin service{"https", "api.example.com", 443};
  struct row {
    std::string From;
    bool FromPost;
    int Status;
    std::string Location;
    std::string Want;  // target URL, or the error text (a start followed by "...")
    // Rows that stop after Want expect a GET without the token. The 303 to port 8443 is one of
    // these.
    bool Post = false;
    bool Token = false;
  };
  // These shared tails are appended to several expected error texts, so a wording change is made
  // in one place.
  const std::string otherOrigin = " answer would send the request again, body and all, to another origin";
  const std::string downgrade = " refused: plain HTTP after HTTPS is followed only to a loopback host";
  const row rows[] = {
      {"https://api.example.com/a/b", true, 307, "c", "https://api.example.com/a/c", true, true},
      {"https://api.example.com/a/b", true, 308, "/x?y=1", "https://api.example.com/x?y=1", true, true},
      {"https://api.example.com/a/b", true, 301, "/x", "https://api.example.com/x", false, true},
      {"https://api.example.com/a/b", true, 302, "/x", "https://api.example.com/x", false, true},
      {"https://api.example.com/a/b", true, 303, "/x", "https://api.example.com/x", false, true},
      {"https://api.example.com/a/b", false, 307, "/x", "https://api.example.com/x", false, true},
      // Same origin written differently: default port, letter case.
      {"https://api.example.com/a", true, 307, "HTTPS://API.example.com:443/b", "HTTPS://API.example.com:443/b", true,
       true},
      // Another host, port or scheme: no token, and no 307 or 308.
      {"https://api.example.com/a", true, 302, "https://cdn.example.com/b", "https://cdn.example.com/b", false, false},
      {"https://api.example.com/a", true, 303, "https://api.example.com:8443/b", "https://api.example.com:8443/b"},
      {"https://api.example.com/a", true, 301, "//evil.example/b", "https://evil.example/b"},
      {"https://api.example.com/a", true, 307, "https://cdn.example.com/b",
       "redirect to \"https://cdn.example.com/b\" refused: a 307" + otherOrigin},
      {"https://api.example.com/a", true, 308, "https://api.example.com:8443/b",
       "redirect to \"https://api.example.com:8443/b\" refused: a 308" + otherOrigin},
      {"https://api.example.com/a", false, 307, "//evil.example/b",
       "redirect to \"//evil.example/b\" refused: a 307" + otherOrigin},
      // Back to the service's origin after a detour: the token is its own.
      {"https://cdn.example.com/a", true, 307, "https://api.example.com/b", "https://api.example.com/b", true, true},
      // Texts that other parsers read another host out of.
      {"https://api.example.com/a", true, 302, "https://api.example.com?@evil.example/",
       "redirect to \"https://api.example.com?@evil.example/\" refused: invalid target: ..."},
      {"https://api.example.com/a", true, 302, "https://api.example.com#@evil.example/", "... comes before \"@\" ..."},
      {"https://api.example.com", true, 302, "?@evil.example/", "... comes before \"@\" ..."},
      {"https://api.example.com/a", true, 302, "https://api.example.com\\@evil.example/",
       "redirect to \"https://api.example.com\\\\@evil.example/\" refused: invalid URL reference: invalid character in "
       "URL user information"},
      {"https://api.example.com/a", true, 302, "https://evil.example@api.example.com/",
       "...: invalid target: URL holds user information"},
      {"https://api.example.com/a", true, 302, "https://0x7f.1/", "...: host \"0x7f.1\" is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://2130706433/", "...is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://127.1/", "...is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://a%2eexample/", "...is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://a,b/", "...is not a plain name"},
      // What a request target cannot hold raw is sent percent-encoded.
      {"https://api.example.com/a", true, 302, "https://h/a b", "https://h/a b"},
      {"https://api.example.com/a", true, 302, "https://h:0/", "...invalid port \"0\" in URL"},
      {"https://api.example.com/a", true, 302, "https://10.0.0.1/", "https://10.0.0.1/"},
      {"https://api.example.com/a", true, 302, "https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://api.example.com/a", true, 302, "https://[2001:db8::1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      // IPv6 literals that clients rewrite: the long form, a zone, IPv4 inside.
      {"https://api.example.com/a", true, 302, "https://[0:0:0:0:0:0:0:1]/", "...is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://[2001:db8:0:0:1::1]/", "...is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://[fe80::1%25eth0]/", "...is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://[::ffff:127.0.0.1]/", "...is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://[v1.x]/", "...is not a plain name"},
      {"https://api.example.com/a", true, 302, "https://host-1.example./x", "https://host-1.example./x"},
      // Downgrades.
      {"https://api.example.com/a", true, 302, "http://api.example.com/b",
       "redirect to \"http://api.example.com/b\"" + downgrade},
      {"https://api.example.com/a", true, 302, "http://127.0.0.1:8080/b", "http://127.0.0.1:8080/b"},
      {"https://api.example.com/a", true, 302, "http://[::1]/b", "http://[::1]/b"},
      {"https://api.example.com/a", true, 302, "http://LOCALHOST/b", "http://LOCALHOST/b"},
      {"https://api.example.com/a", true, 302, "http://127.0.0.2/b", "redirect to \"http://127.0.0.2/b\"" + downgrade},
      {"http://localhost/a", true, 302, "http://other.example/b", "http://other.example/b"},
      {"https://api.example.com/a", true, 302, "ftp://api.example.com/b",
       "redirect to \"ftp://api.example.com/b\" refused: only HTTP and HTTPS are followed"},
      {"https://api.example.com/a", true, 302, "file:///etc/passwd",
       "redirect to \"file:///etc/passwd\" refused: only HTTP and HTTPS are followed"},
      {"https://api.example.com/a", true, 302, "http://[::1/", "redirect to \"http://[::1/\" refused: ..."},
      {"https://api.example.com/a", true, 302, "%zz", "redirect to \"%zz\" refused: invalid URL reference: ..."},
  };
  for (const row& r : rows) {
    auto from = firstHop(r.From);
    ASSERT_TRUE(from) << r.From;
    from->Post = r.FromPost;
    auto next = followRedirect(*from, r.Status, r.Location, service);
    std::string where = r.From + " " + std::to_string(r.Status) + " " + r.Location;
    if (!next) {
      std::string got = errorText(next.error()), want = r.Want;
      // A leading "..." means the error must end with the rest, and a trailing one means it must
      // start with it. Both mean it must contain it. For example, "... comes before \"@\" ..."
      // loses three characters at each end, so the search is for " comes before \"@\" " with its
      // spaces.
      bool tail = want.starts_with("..."), head = want.ends_with("...");
      if (tail) want.erase(0, 3);
      if (head) want.resize(want.size() - 3);
      if (tail && head) {
        EXPECT_NE(got.find(want), std::string::npos) << where << ": " << got;
      } else if (tail) {
        EXPECT_TRUE(got.ends_with(want)) << where << ": " << got;
      } else if (head) {
        EXPECT_TRUE(got.starts_with(want)) << where << ": " << got;
      } else {
        // With no "..." the whole text must match. A row that expects a URL but gets an error also
        // ends here and fails.
        EXPECT_EQ(got, want) << where;
      }
      // A refused row has no next hop, so the field checks below are skipped.
      continue;
    }
    EXPECT_EQ(next->URL, r.Want) << where;
    EXPECT_EQ(next->Post, r.Post) << where;
    EXPECT_EQ(next->WithToken, r.Token) << where;
    // Whatever form Target holds, its origin must equal the origin parsed back from the URL text.
    // The two can therefore never name different hosts. value() also requires that the URL text
    // parses.
    EXPECT_EQ(originOf(next->Target), originOf(next->URL).value()) << where;
  }
}

// Once a chain has used HTTPS, no later hop uses plain HTTP but to loopback,
// however many hops lie between.
TEST(FollowRedirect, HTTPSOnceMeansHTTPSForTheRestOfTheChain) {
  // A plain-HTTP service origin lets the chain start without HTTPS, so the first hop to another
  // HTTP host is allowed.
  const urlOrigin service{"http", "localhost", 8080};
  auto hop = firstHop("http://localhost:8080/api");
  ASSERT_TRUE(hop);
  // UsedHTTPS starts false because the first hop is plain HTTP. The second step is what sets it.
  EXPECT_FALSE(hop->UsedHTTPS);
  struct step {
    int Status;
    std::string Location;
    bool Followed;
  };
  // Trace: plain HTTP is followed, then HTTPS, then loopback plain HTTP on port 9. The fourth step
  // is refused because UsedHTTPS is still carried after the loopback hop.
  const step chain[] = {
      {302, "http://other.example/a", true},  // plain HTTP so far: allowed
      {302, "https://secure.example/b", true},
      {302, "http://127.0.0.1:9/c", true},  // loopback stays allowed
      {302, "http://other.example/d", false},
  };
  for (const step& s : chain) {
    // Each step starts from the hop the previous step returned. This carries UsedHTTPS and Post
    // down the chain.
    auto next = followRedirect(*hop, s.Status, s.Location, service);
    // ASSERT stops the test at the first step whose outcome differs, before error() or the moved
    // hop is used.
    ASSERT_EQ(next.has_value(), s.Followed) << s.Location;
    if (!next) {
      EXPECT_EQ(errorText(next.error()), "redirect to \"" + s.Location +
                                             "\" refused: plain HTTP after HTTPS is followed only to a loopback host");
      // No later step can follow without a hop, so the loop ends at the first refusal.
      break;
    }
    hop = std::move(next);
  }
}

TEST(FollowRedirect, OnlyFiveStatusesRedirect) {
  // Five statuses count as redirects. 300, 304, 305 and 306 do not, even though they fall in the
  // 3xx range.
  for (int s : {301, 302, 303, 307, 308}) EXPECT_TRUE(isRedirectStatus(s)) << s;
  for (int s : {200, 300, 304, 305, 306, 309, 399}) EXPECT_FALSE(isRedirectStatus(s)) << s;
}

// A hand-edited configuration could hold a token with CR LF, which would add
// header lines of its own to every upload: refused before anything is sent.
TEST(APIRequest, TokenWithAControlCharacterIsRefused) {
  // The three-argument string keeps the NUL, which the plain literal constructor would stop at.
  // The tab shows that a leading control character is refused as well as a trailing one.
  for (std::string token : {std::string("tok\r\nX-Evil: 1"), std::string("tok\n"), std::string("t\0k", 3),
                            std::string("tok\x7f"), std::string("\ttok")}) {
    // Port 1 on loopback is given as the target. The refusal text expected below shows that the
    // token check reports before any connection outcome.
    auto s = apiRequest(normalizeServerURL("http://127.0.0.1:1/api").value(), token,
                        jsonObject{{"action", "telemetry"}}, std::nullopt);
    // ASSERT_FALSE is used so that error() is read only on a failed result.
    ASSERT_FALSE(s) << quote(token);
    EXPECT_EQ(errorText(s.error()), "the stored token is unusable: it holds a control character; pair this rig again");
  }
}

}  // namespace
}  // namespace brackwen
