#include "service/url.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace brackwen {
namespace {

TEST(URL, ParseSplitsEveryPart) {
  auto p = parseURL("HTTPS://user:pw@Example.COM:8443/a/b;c?x=1&y=2#frag?#");
  ASSERT_TRUE(p) << p.error().Message;
  EXPECT_EQ(p->Scheme, "HTTPS");
  EXPECT_TRUE(p->HasAuthority);
  EXPECT_TRUE(p->HasUserInfo);
  EXPECT_EQ(p->UserInfo, "user:pw");
  EXPECT_EQ(p->Host, "Example.COM");
  EXPECT_TRUE(p->HasPort);
  EXPECT_EQ(p->Port, "8443");
  EXPECT_EQ(p->Path, "/a/b;c");
  EXPECT_TRUE(p->HasQuery);
  EXPECT_EQ(p->Query, "x=1&y=2");
  EXPECT_TRUE(p->HasFragment);
  EXPECT_EQ(p->Fragment, "frag?#");
  EXPECT_EQ(joinURL(*p), "HTTPS://user:pw@Example.COM:8443/a/b;c?x=1&y=2#frag?#");
}

TEST(URL, ParseCases) {
  struct {
    std::string in;
    std::string scheme, userInfo, host, port, path;
    bool hasUserInfo = false;
  } cases[] = {
      {"http://[::1]:8080/x", "http", "", "[::1]", "8080", "/x"},
      {"http://[::1]", "http", "", "[::1]", "", ""},
      {"http://[fe80::1%25eth0]/", "http", "", "[fe80::1%25eth0]", "", "/"},
      {"http://[::ffff:192.168.0.1]/", "http", "", "[::ffff:192.168.0.1]", "", "/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http", "", "[1:2:3:4:5:6:7:8]", "", "/"},
      {"http://[v1.fe:x]/", "http", "", "[v1.fe:x]", "", "/"},
      {"http://a@b@host/", "http", "a@b", "host", "", "/", true},
      {"http://@host/", "http", "", "host", "", "/", true},
      {"https:no/authority", "https", "", "", "", "no/authority"},
      {"https://", "https", "", "", "", ""},
      {"//host/p", "", "", "host", "", "/p"},
      {"/only/path", "", "", "", "", "/only/path"},
      {"rel/a:b", "", "", "", "", "rel/a:b"},
      {"http://h/%41%7e", "http", "", "h", "", "/%41%7e"},
      {"http://bücher.example/ü", "http", "", "bücher.example", "", "/ü"},
  };
  for (const auto& c : cases) {
    auto p = parseURL(c.in);
    ASSERT_TRUE(p) << c.in << ": " << p.error().Message;
    EXPECT_EQ(p->Scheme, c.scheme) << c.in;
    EXPECT_EQ(p->HasUserInfo, c.hasUserInfo) << c.in;
    EXPECT_EQ(p->UserInfo, c.userInfo) << c.in;
    EXPECT_EQ(p->Host, c.host) << c.in;
    EXPECT_EQ(p->Port, c.port) << c.in;
    EXPECT_EQ(p->Path, c.path) << c.in;
    EXPECT_EQ(joinURL(*p), c.in);
  }
}

TEST(URL, ParseRejects) {
  const char* cases[] = {
      "http://h/a\x01",
      "http://h/\x7f",
      "http://h/a b\tc",
      "http://h\n/",
      "http://h/%",
      "http://h/%4",
      "http://h/%zz",
      "http://h/?q=%g0",
      "http://h/#%",
      "http://h:80x/",
      "http://h:-1/",
      "http://h:8:9/",
      "http://[::1/",
      "http://[::1]x/",
      "http://[::1]:z/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1::2::3]/",
      "http://[:1]/",
      "http://[1:]/",
      "http://[12345::]/",
      "http://[::1.2.3]/",
      "http://[::256.1.1.1]/",
      "http://[g::]/",
      "http://[]/",
      "http://[fe80::1%en0]/",
      "http://[v1]/",
      "http://ho st/",
      "http://h<o>/",
      ":nothing",
      "1http://h/",
      "a b:c",
  };
  for (const char* c : cases) EXPECT_FALSE(parseURL(c)) << quote(c);
}

// Reference resolution examples of RFC 3986 section 5.4.
TEST(URL, ResolveReference) {
  const std::string base = "http://a/b/c/d;p?q";
  struct {
    std::string ref, want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
      // beyond the RFC's list
      {"https://other:8443/x?y", "https://other:8443/x?y"},
      {"//g/./h/../i", "http://g/i"},
  };
  for (const auto& c : cases) {
    auto got = resolveReference(base, c.ref);
    ASSERT_TRUE(got) << c.ref << ": " << got.error().Message;
    EXPECT_EQ(*got, c.want) << "reference " << quote(c.ref);
  }
}

TEST(URL, ResolveReferenceEdges) {
  EXPECT_EQ(resolveReference("http://a", "b").value_or("?"), "http://a/b");
  EXPECT_EQ(resolveReference("https://h:1/api/x", "/y?z").value_or("?"), "https://h:1/y?z");
  EXPECT_FALSE(resolveReference("/relative/base", "g"));
  EXPECT_FALSE(resolveReference("http://a/", "g\r\n"));
  EXPECT_FALSE(resolveReference("http://a/", "http://[::1/"));
}

TEST(URL, OriginOf) {
  struct {
    std::string url;
    urlOrigin want;
  } cases[] = {
      {"http://LocalHost/x", {"http", "localhost", 80}},
      {"HTTPS://Example.com", {"https", "example.com", 443}},
      {"https://example.com:443/", {"https", "example.com", 443}},
      {"https://example.com:8443/", {"https", "example.com", 8443}},
      {"http://[::1]:8080/", {"http", "::1", 8080}},
      {"http://[::1]/", {"http", "::1", 80}},
      {"https://h:/", {"https", "h", 443}},
      {"ftp://h/", {"ftp", "h", 0}},
  };
  for (const auto& c : cases) {
    auto got = originOf(c.url);
    ASSERT_TRUE(got) << c.url << ": " << got.error().Message;
    EXPECT_EQ(*got, c.want) << c.url;
  }
  for (const char* bad : {"/path", "http:path", "http:///x", "https://h:65536/", "https://h:99999999999999999999/"}) {
    EXPECT_FALSE(originOf(bad)) << bad;
  }
}

TEST(URL, IsLoopbackHost) {
  for (const char* yes : {"localhost", "LOCALHOST", "127.0.0.1", "::1", "[::1]"})
    EXPECT_TRUE(isLoopbackHost(yes)) << yes;
  for (const char* no : {"", "127.0.0.2", "localhost.example.com", "mylocalhost", "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1",
                         "127.1", "localhost."}) {
    EXPECT_FALSE(isLoopbackHost(no)) << no;
  }
}

TEST(HopTarget, PartsFromOneParse) {
  struct row {
    std::string URL;
    bool Secure;
    std::string Host;
    int Port;
    std::string PathAndQuery;
  };
  const row rows[] = {
      {"https://api.example.com/a/b", true, "api.example.com", 443, "/a/b"},
      {"HTTP://Example.COM", false, "Example.COM", 80, "/"},
      {"http://127.0.0.1:8080/x?y=1#frag", false, "127.0.0.1", 8080, "/x?y=1"},
      {"https://h:/p?", true, "h", 443, "/p?"},
      {"http://[::1]:9/p", false, "[::1]", 9, "/p"},
      {"http://h?q", false, "h", 80, "/?q"},
      // "?" and "#" after the host and no "@" behind them: an ordinary query.
      {"http://a?b#c", false, "a", 80, "/?b"},
      {"http://a/p?@b", false, "a", 80, "/p?@b"},
      // What a request target cannot hold raw goes percent-encoded; escapes stay.
      {"https://h/a b/api", true, "h", 443, "/a%20b/api"},
      {"https://h/api\u3000", true, "h", 443, "/api%E3%80%80"},
      {"https://h/\xC3\xBC"
       "ber?q=a b&r=\xFF",
       true, "h", 443, "/%C3%BCber?q=a%20b&r=%FF"},
      {"https://h/\"<>\\^`{|}[]", true, "h", 443, "/%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"https://h/a%20b/%2F?x=%41", true, "h", 443, "/a%20b/%2F?x=%41"},
      {"https://h/!$&'()*+,;=:@-._~/?/?", true, "h", 443, "/!$&'()*+,;=:@-._~/?/?"},
  };
  for (const row& r : rows) {
    auto t = hopTarget(r.URL);
    ASSERT_TRUE(t) << r.URL << ": " << errorText(t.error());
    EXPECT_EQ(t->Secure, r.Secure) << r.URL;
    EXPECT_EQ(t->Host, r.Host) << r.URL;
    EXPECT_EQ(t->Port, r.Port) << r.URL;
    EXPECT_EQ(t->PathAndQuery, r.PathAndQuery) << r.URL;
  }
}

TEST(HopTarget, Refusals) {
  struct row {
    std::string URL, Want;
  };
  const std::string beforeAt = "\"?\", \"#\" or \"\\\" comes before \"@\" in the URL's authority";
  const row rows[] = {
      {"http://127.0.0.1:1?@127.0.0.1:2/api", beforeAt},
      {"http://127.0.0.1:1#@127.0.0.1:2/api", beforeAt},
      {"http://localhost#@remote.example/", beforeAt},
      {"http://a?x=@b", beforeAt},
      {"http://user@h/", "URL holds user information"},
      {"http://127.0.0.1:1@127.0.0.1:2/", "URL holds user information"},
      {"ftp://h/", "scheme \"ftp\" is not HTTP or HTTPS"},
      {"/relative", "URL is not absolute"},
      {"http:no-host", "URL has no host"},
      {"http://:80/", "URL has no host"},
      {"http://h:0/", "invalid port \"0\" in URL"},
      {"http://h:65536/", "invalid port \"65536\" in URL"},
  };
  for (const row& r : rows) {
    auto t = hopTarget(r.URL);
    ASSERT_FALSE(t) << r.URL;
    EXPECT_EQ(errorText(t.error()), r.Want) << r.URL;
  }
  // Our parser refuses "\" in an authority already.
  EXPECT_FALSE(hopTarget("http://127.0.0.1:1\\@127.0.0.1:2/"));
}

}  // namespace
}  // namespace brackwen
