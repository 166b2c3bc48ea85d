/*
 * Tests apiRequest end to end against local cpp-httplib servers. One shared plain-HTTP server
 * serves the status, redirect and echo routes. Other servers are built inside single tests:
 * cross-origin redirects, a token echoed back, a closed port, HTTPS with and without the test CA,
 * and a server that never answers. Each test compares the whole error text or its start, and
 * checks the server's request log to see what was actually sent. during() brackets one call so
 * that only that call's requests are counted.
 */
#include "service/exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "base/text.h"

#include "platform/http_testing.h"
#include "testing/test_server.h"

namespace brackwen {
namespace {

using testing::testServer;

// Fifty bytes past apiReplyCap, so any body padded with it is over the cap.
const std::string hugePad(1'000'050, 'a');

// Reply bodies by name, for the status table.
std::string bodyNamed(const std::string& name) {
  if (name == "empty") return "";
  if (name == "html") return "<html><body>Unauthorized</body></html>";
  if (name == "errEmpty") return R"({"error":""})";
  if (name == "err42") return R"({"error":42})";
  if (name == "maint") return R"({"error":"maintenance"})";
  if (name == "capE") return R"({"Error":"rig is blocked"})";
  if (name == "obj") return "{}";
  if (name == "yes") return R"({"accepted":true})";
  if (name == "hugeErr") return R"({"error":"maintenance","pad":")" + hugePad + "\"}";
  if (name == "hugeYes") return R"({"accepted":true,"pad":")" + hugePad + "\"}";
  // An unknown name gives "?", which is not JSON.
  return "?";
}

// One HTTP server for the whole suite: /s/STATUS/BODY answers with that
// status and body, /hop/N redirects N times, /echo answers {"accepted":true}.
struct Exchange : ::testing::Test {
  static inline testServer* Srv = nullptr;

  static void SetUpTestSuite() {
    Srv = new testServer;
    // The route's regex groups arrive in req.matches: group 1 is the status, group 2 the body
    // name.
    auto status = [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content(bodyNamed(req.matches[2]), "application/json");
    };
    Srv->on("POST", R"(/s/(\d+)/(\w+))", status);
    auto hop = [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      // /hop/0 answers the JSON, and any other N answers 302 to /hop/N-1, so /hop/N costs N
      // redirects and N+1 requests.
      if (n == 0) return res.set_content(R"({"accepted":true})", "application/json");
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    };
    // Registered for GET as well, because the exchange follows a 302 with a GET.
    Srv->on("POST", R"(/hop/(\d+))", hop);
    Srv->on("GET", R"(/hop/(\d+))", hop);
    Srv->on("POST", R"(/move/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      // A relative Location: resolved against /move/N it lands on /echo, which shows it resolves
      // against the hop that answered.
      res.set_header("Location", "../echo");
    });
    auto echo = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"accepted":true})", "application/json");
    };
    Srv->on("POST", "/echo", echo);
    Srv->on("GET", "/echo", echo);
    Srv->start();
  }
  static void TearDownTestSuite() {
    delete Srv;
    Srv = nullptr;
  }

  // The requests that reached the server during f.
  template <class F>
  std::vector<testing::seenRequest> during(F f) {
    // Counts the requests already logged, so only those made during f are returned; this relies on
    // nothing else reaching the shared server in the meantime.
    std::size_t before = Srv->requests().size();
    f();
    auto all = Srv->requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

const jsonValue sampleBody = jsonObject{{"action", "telemetry"}, {"note", "<b>"}};

std::string outcome(const status& s) { return s ? "ok" : errorText(s.error()); }

// The service URL record of a test server's URL.
serviceURL service(const std::string& url) { return normalizeServerURL(url).value(); }

TEST_F(Exchange, StatusesAndReplyBodies) {
  struct row {
    int Status;
    const char* Body;
    bool WithRecord;
    std::string Want;  // "ok", the whole error text, or its start followed by "..."
  };
  // The rows cover 2xx with and without reply fields, where "empty" fails only when parsed. They
  // also cover 3xx without a Location as rejections, and the error text read from capE's "Error"
  // key. A non-string or empty "error" falls back to the status code, and padded bodies over the
  // reply cap fail in either case.
  const row rows[] = {
      {200, "yes", true, "ok"},
      {200, "obj", true, "ok"},
      {200, "empty", true, "Brackwen returned invalid data: ..."},
      {200, "empty", false, "ok"},
      {200, "html", false, "ok"},
      {204, "empty", false, "ok"},
      {299, "yes", true, "ok"},
      {300, "maint", true, "Brackwen rejected the request: maintenance"},
      {300, "empty", true, "Brackwen rejected the request (HTTP 300)"},
      {304, "empty", true, "Brackwen rejected the request (HTTP 304)"},
      {302, "empty", true, "Brackwen rejected the request (HTTP 302)"},  // no Location: final
      {401, "empty", true, "Brackwen rejected the request (HTTP 401)"},
      {401, "html", true, "Brackwen rejected the request (HTTP 401)"},
      {401, "errEmpty", true, "Brackwen rejected the request (HTTP 401)"},
      {401, "err42", true, "Brackwen rejected the request (HTTP 401)"},
      {403, "capE", true, "Brackwen rejected the request: rig is blocked"},
      {500, "maint", false, "Brackwen rejected the request: maintenance"},
      {500, "hugeErr", true, "Brackwen rejected the request (HTTP 500)"},
      {200, "hugeYes", true, "Brackwen returned invalid data: ..."},
  };
  for (const row& r : rows) {
    bool accepted = false;
    const jsonField fields[] = {{"accepted", &accepted}};
    std::optional<std::span<const jsonField>> reply;
    // Without fields reply stays nullopt, so the exchange does not parse the body.
    if (r.WithRecord) reply = fields;
    std::string url = Srv->url("/s/" + std::to_string(r.Status) + "/" + r.Body);
    std::string got = outcome(apiRequest(service(url), "tok", sampleBody, reply));
    std::string want = r.Want;
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      // A row ending in "..." checks only that prefix and that some detail follows it.
      EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << url << ": " << got;
    } else {
      EXPECT_EQ(got, want) << url;
    }
    if (got == "ok" && r.WithRecord) {
      // accepted becomes true only for the "yes" body; "obj" parses but leaves the false default.
      EXPECT_EQ(accepted, std::string(r.Body) == "yes") << url;
    }
  }
}

TEST_F(Exchange, SendsTheFourHeadersAndTheBody) {
  // Once with a token and once with the empty token, which must send no Authorization header.
  for (std::string token : {"tok-1", ""}) {
    auto seen = during([&] { ASSERT_TRUE(apiRequest(service(Srv->url("/echo")), token, sampleBody, std::nullopt)); });
    ASSERT_EQ(seen.size(), 1u);
    std::set<std::string> names;
    for (const auto& [name, value] : seen[0].Headers) {
      // cpp-httplib adds REMOTE_ and LOCAL_ entries about the connection to the request's headers;
      // the client never sent them.
      if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) names.insert(name);
    }
    // Host and Content-Length come from the HTTP layer; the rest come from headersFor.
    std::set<std::string> want{"Accept", "Content-Type", "User-Agent", "Host", "Content-Length"};
    if (!token.empty()) want.insert("Authorization");
    EXPECT_EQ(names, want) << "token " << quote(token);
    const auto& h = seen[0].Headers;
    EXPECT_EQ(h.find("Accept")->second, "application/json");
    EXPECT_EQ(h.find("Content-Type")->second, "application/json");
    EXPECT_EQ(h.find("User-Agent")->second, "BrackwenMonitor/0.1.0");
    if (!token.empty()) {
      EXPECT_EQ(h.find("Authorization")->second, "Bearer tok-1");
    }
    EXPECT_EQ(seen[0].Method, "POST");
    EXPECT_EQ(seen[0].Body, R"({"action":"telemetry","note":"\u003cb\u003e"})");
  }
}

TEST_F(Exchange, BodyThatCannotBeWrittenSendsNothing) {
  auto seen = during([] {
    // NaN has no JSON form, so writeJSON fails first. The error is not wrapped as "could not
    // reach", and the server sees nothing.
    auto s = apiRequest(service(Srv->url("/echo")), "", jsonObject{{"x", std::nan("")}}, std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_FALSE(errorText(s.error()).starts_with("could not reach"));
  });
  EXPECT_TRUE(seen.empty());
}

// /hop/9 takes nine redirects and ten requests and ends ok. /hop/10 also takes ten requests: the
// tenth answer is the tenth redirect, which is refused before an eleventh request.
TEST_F(Exchange, FollowsNineRedirectsAndFailsOnTheTenth) {
  auto seen = during(
      [] { EXPECT_EQ(outcome(apiRequest(service(Srv->url("/hop/9")), "tok", sampleBody, std::nullopt)), "ok"); });
  EXPECT_EQ(seen.size(), 10u);
  seen = during([] {
    EXPECT_EQ(outcome(apiRequest(service(Srv->url("/hop/10")), "tok", sampleBody, std::nullopt)),
              "could not reach Brackwen: stopped after 10 redirects");
  });
  EXPECT_EQ(seen.size(), 10u);
}

TEST_F(Exchange, RedirectMethodsAndBodies) {
  struct row {
    int Status;
    const char* Method;
  };
  // 301, 302 and 303 must come back as a GET without body or Content-Type; 307 and 308 repeat the
  // POST with the same body.
  for (row r : {row{301, "GET"}, row{302, "GET"}, row{303, "GET"}, row{307, "POST"}, row{308, "POST"}}) {
    auto seen = during([&] {
      EXPECT_EQ(
          outcome(apiRequest(service(Srv->url("/move/" + std::to_string(r.Status))), "tok", sampleBody, std::nullopt)),
          "ok");
    });
    ASSERT_EQ(seen.size(), 2u) << r.Status;
    EXPECT_EQ(seen[1].Path, "/echo");
    EXPECT_EQ(seen[1].Method, r.Method) << r.Status;
    bool post = std::string(r.Method) == "POST";
    EXPECT_EQ(seen[1].Body, post ? seen[0].Body : "") << r.Status;
    EXPECT_EQ(seen[1].Headers.count("Content-Type"), post ? 1u : 0u) << r.Status;
    // Same origin: the token goes along.
    EXPECT_EQ(seen[1].Headers.find("Authorization")->second, "Bearer tok") << r.Status;
  }
}

TEST_F(Exchange, TokenStaysWithTheServiceOrigin) {
  testServer other;
  other.on("GET", "/land", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  other.on("POST", "/land", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  other.start();
  testServer first;
  // For /302/land the status comes from the first segment, and the Location points to /land on
  // other, a server on another port.
  first.on("POST", R"(/(\d+)(/\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", other.url(req.matches[2].str()));
  });
  first.start();

  // Another port is another origin: a 302 goes on there as a GET without the
  // token; a 307 would post the body there again and is refused.
  ASSERT_EQ(outcome(apiRequest(service(first.url("/302/land")), "secret-token", sampleBody, std::nullopt)), "ok");
  // The 302 follow-up reached other as a GET without Authorization, while first did receive the
  // token.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].Method, "GET");
  EXPECT_EQ(other.requests()[0].Headers.count("Authorization"), 0u);
  EXPECT_EQ(first.requests()[0].Headers.count("Authorization"), 1u);

  std::string got = outcome(apiRequest(service(first.url("/307/land")), "secret-token", sampleBody, std::nullopt));
  EXPECT_TRUE(got.starts_with("could not reach Brackwen: redirect to ")) << got;
  EXPECT_NE(got.find("another origin"), std::string::npos) << got;
  // Still one request on other: the 307 was refused before a second hop went out.
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST_F(Exchange, RejectionTextNeverShowsTheToken) {
  testServer srv;
  srv.on("POST", "/", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 401;
    // Puts the token the request carried (past "Bearer ") into the error text, which must come
    // back masked.
    res.set_content(R"({"error":"token )" + req.get_header_value("Authorization").substr(7) + R"( is revoked"})",
                    "application/json");
  });
  srv.start();
  EXPECT_EQ(outcome(apiRequest(service(srv.url("/")), "s3cr3t-0123456789", sampleBody, std::nullopt)),
            "Brackwen rejected the request: token [token] is revoked");
}

TEST_F(Exchange, UnreachableServiceAndBadURL) {
  std::string url;
  {
    testServer gone;
    gone.start();
    url = gone.url("/api");
  }
  std::string got = outcome(apiRequest(service(url), "tok", sampleBody, std::nullopt));
  EXPECT_TRUE(got.starts_with("could not reach Brackwen: ")) << got;
  // The token must not show quoted in the transport error.
  EXPECT_EQ(got.find("tok\""), std::string::npos);

  // A URL that cannot even be split is the client's error, not "could not reach":
  // the gate refuses it, and the exchange a service URL that no hop can use.
  EXPECT_FALSE(normalizeServerURL("http://[::1/"));
  // Port 0 passes normalizeServerURL but hopTarget refuses it, so the failure reads "invalid
  // service URL" and not "could not reach".
  EXPECT_EQ(outcome(apiRequest(service("http://127.0.0.1:0/api"), "tok", sampleBody, std::nullopt)),
            "invalid service URL \"http://127.0.0.1:0/api\": invalid port \"0\" in URL");
}

TEST(ExchangeHTTPS, TrustedUntrustedAndDowngrade) {
  testServer srv(true);
  srv.on("POST", "/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":true})", "application/json");
  });
  srv.on("POST", "/down", [](const httplib::Request&, httplib::Response& res) {
    res.status = 308;
    res.set_header("Location", "http://monitor.example.invalid/api");
  });
  srv.start();

  // Without the test CA the server's certificate is not trusted, so the exchange fails as
  // unreachable.
  std::string got = outcome(apiRequest(service(srv.url("/ok")), "tok", sampleBody, std::nullopt));
  EXPECT_TRUE(got.starts_with("could not reach Brackwen: ")) << got;

  // Points the HTTP layer at the test CA; it is cleared at the end so that later tests go back to
  // the default trust.
  setTestCAFileForTesting(testing::testCerts().CAFile.string());
  EXPECT_EQ(outcome(apiRequest(service(srv.url("/ok")), "tok", sampleBody, std::nullopt)), "ok");
  // The plain-HTTP Location to a .invalid host is refused by followRedirect before any request to
  // it is sent.
  EXPECT_EQ(outcome(apiRequest(service(srv.url("/down")), "tok", sampleBody, std::nullopt)),
            "could not reach Brackwen: redirect to \"http://monitor.example.invalid/api\" refused: plain HTTP after "
            "HTTPS is followed only to a loopback host");
  setTestCAFileForTesting("");
}

// The one slow test: a server that takes the request and never answers.
TEST(ExchangeTimeLimit, SilentServerEndsAfterTwentySeconds) {
  testServer srv;
  // hold keeps the handler from returning, so the request never gets an answer.
  srv.on("POST", "/", [&srv](const httplib::Request&, httplib::Response&) { srv.hold(); });
  srv.start();
  auto start = std::chrono::steady_clock::now();
  std::string got = outcome(apiRequest(service(srv.url("/")), "tok", sampleBody, std::nullopt));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(got.starts_with("could not reach Brackwen: ")) << got;
  EXPECT_NE(got.find("timed out"), std::string::npos) << got;
  // Bounds around apiTimeLimit's 20 seconds: at least 19.5 seconds, and less than 25.
  EXPECT_GE(took, std::chrono::milliseconds(19'500));
  EXPECT_LT(took, std::chrono::seconds(25));
}

}  // namespace
}  // namespace brackwen
