/*
 * Runs sendHTTP against a local test server and checks what the server actually received and what
 * came back. Requests are built by post, which takes the target from hopTarget and allows ten
 * seconds for the hop. The server records each request and counts connections, so tests can prove
 * that a refused target never arrived and that connections or TLS sessions were reused. HTTPS
 * tests that must succeed hold a trustTestCA for just that scope.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <mutex>
#include <vector>

#include "platform/http_testing.h"
#include "service/exchange.h"
#include "testing/test_server.h"

namespace brackwen {
namespace {

using namespace std::chrono_literals;
using testing::testServer;

// Trusts the test CA for as long as it lives.
struct trustTestCA {
  trustTestCA() { setTestCAFileForTesting(testing::testCerts().CAFile.string()); }
  // An empty path puts the system's roots back, so later tests see the product's trust again.
  ~trustTestCA() { setTestCAFileForTesting(""); }
};

httpRequest post(std::string url, std::string body = "{}") {
  httpRequest r;
  // The target is parsed from url before the next line moves it away; swapping the two lines would
  // parse a moved-from string.
  r.Target = hopTarget(url).value();
  r.URL = std::move(url);
  r.Body = std::move(body);
  r.TimeLeft = 10s;
  return r;
}

// The server answers with as many bytes as the request body's number, so each row probes the
// default ReplyCap of 1,000,000. For example, 1,000,001 sent keeps 1,000,000 and sets Capped,
// while exactly 1,000,000 is not Capped; capping is never a ReadError.
TEST(SendHTTP, CapsTheBodyWithoutError) {
  testServer srv;
  srv.on("POST", "/big", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.body), 'a'), "text/plain");
  });
  srv.start();
  struct row {
    std::size_t Sent, Kept;
    bool Capped;
  };
  for (row r : {row{999'999, 999'999, false}, row{1'000'000, 1'000'000, false}, row{1'000'001, 1'000'000, true},
                row{3'000'000, 1'000'000, true}}) {
    auto reply = sendHTTP(post(srv.url("/big"), std::to_string(r.Sent)));
    ASSERT_TRUE(reply) << errorText(reply.error());
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(reply->Body.size(), r.Kept) << r.Sent;
    EXPECT_EQ(reply->Capped, r.Capped) << r.Sent;
    EXPECT_FALSE(reply->ReadError) << r.Sent;
  }
}

TEST(SendHTTP, SendsMethodHeadersAndBody) {
  testServer srv;
  srv.on("POST", "/p", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.on("GET", "/p", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  srv.start();
  // A 5000-byte body is large enough to check that no Expect header reaches the server.
  httpRequest r = post(srv.url("/p"), std::string(5000, 'x'));
  r.Headers = {{"Accept", "application/json"}, {"X-Test", "one"}};
  auto reply = sendHTTP(r);
  ASSERT_TRUE(reply) << errorText(reply.error());
  EXPECT_EQ(reply->Status, 204);
  // Body still holds 5000 bytes here; a GET must drop it, which seen[1].Body checks.
  r.Post = false;
  reply = sendHTTP(r);
  ASSERT_TRUE(reply) << errorText(reply.error());
  EXPECT_EQ(reply->Status, 200);

  // Requests are recorded in arrival order: the POST first, then the GET.
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Method, "POST");
  EXPECT_EQ(seen[0].Body, std::string(5000, 'x'));
  EXPECT_EQ(seen[0].Headers.count("Expect"), 0u);
  EXPECT_EQ(seen[0].Headers.find("Accept")->second, "application/json");
  EXPECT_EQ(seen[0].Headers.find("X-Test")->second, "one");
  EXPECT_EQ(seen[1].Method, "GET");
  EXPECT_EQ(seen[1].Body, "");
}

// The caller resolves Location with its own parser: it comes back as sent.
TEST(SendHTTP, GivesLocationAsSent) {
  testServer srv;
  srv.on("POST", "/a/b", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "../next?x=1");
  });
  srv.start();
  auto reply = sendHTTP(post(srv.url("/a/b")));
  ASSERT_TRUE(reply) << errorText(reply.error());
  EXPECT_EQ(reply->Status, 302);
  EXPECT_EQ(reply->Location, "../next?x=1");
}

// libcurl is handed our parts and nothing else: the URL text is for messages
// only, and a target that libcurl would read differently is not sent.
TEST(SendHTTP, ConnectsToTheTargetNotTheURLText) {
  testServer srv;
  srv.on("POST", "/p", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.start();
  // The Path seen by the server is checked below as "/p" without the query.
  httpRequest r = post(srv.url("/p?q=1"));
  // Only the message text changes; the request still reaches srv, so the connection follows Target
  // alone.
  r.URL = "http://elsewhere.invalid/";
  auto reply = sendHTTP(r);
  ASSERT_TRUE(reply) << errorText(reply.error());
  EXPECT_EQ(reply->Status, 204);
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].Path, "/p");

  // Each host is one that libcurl could read otherwise; sendHTTP must refuse it with an error
  // naming the message URL, and the request count staying at 1 shows none was sent.
  for (std::string host : {"127.0.0.1%2f", "a b", "h@127.0.0.1"}) {
    r.Target.Host = host;
    auto refused = sendHTTP(r);
    ASSERT_FALSE(refused) << host;
    EXPECT_TRUE(errorText(refused.error()).starts_with("Post \"http://elsewhere.invalid/\": libcurl"))
        << errorText(refused.error());
  }
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(SendHTTP, BrokenBodyIsAReadError) {
  testServer srv;
  srv.on("POST", "/cut", [](const httplib::Request&, httplib::Response& res) {
    // The provider promises 100 bytes, writes 11 and then stops, so the status arrives but the
    // body breaks; the call succeeds with ReadError set.
    res.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("{\"accepted\"", 11);
      return false;  // closes the connection 89 bytes short
    });
  });
  srv.start();
  auto reply = sendHTTP(post(srv.url("/cut")));
  ASSERT_TRUE(reply) << errorText(reply.error());
  EXPECT_EQ(reply->Status, 200);
  ASSERT_TRUE(reply->ReadError);
}

TEST(SendHTTP, NoTimeLeftFailsAtOnce) {
  httpRequest r = post("http://127.0.0.1:9/");
  // Zero time left fails with a timeout, and the error names the method and the message URL.
  r.TimeLeft = 0ms;
  auto reply = sendHTTP(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(errorText(reply.error()), "Post \"http://127.0.0.1:9/\": Timeout was reached");
}

TEST(SendHTTP, RefusedConnectionIsAnError) {
  int port = 0;
  {
    testServer gone;
    gone.start();
    port = gone.port();
  }
  auto reply = sendHTTP(post("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(reply);
  EXPECT_NE(errorText(reply.error()).find("127.0.0.1"), std::string::npos) << errorText(reply.error());
}

TEST(SendHTTP, VerifiesCertificates) {
  // The true argument makes the server speak HTTPS.
  testServer srv(true);
  srv.on("POST", "/",
         [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  srv.start();
  // The system's roots do not know the test CA.
  auto untrusted = sendHTTP(post(srv.url("/")));
  ASSERT_FALSE(untrusted);
  EXPECT_NE(errorText(untrusted.error()).find("certificate"), std::string::npos) << errorText(untrusted.error());
  {
    trustTestCA trust;
    auto trusted = sendHTTP(post(srv.url("/")));
    ASSERT_TRUE(trusted) << errorText(trusted.error());
    EXPECT_EQ(trusted->Body, "{}");
    // The certificate names 127.0.0.1, not this host name.
    auto wrongName = sendHTTP(post("https://127.0.0.2:" + std::to_string(srv.port()) + "/"));
    EXPECT_FALSE(wrongName);
  }
  // Neither the kept connection nor the TLS session of the trusted calls
  // outlives the trust that checked them.
  auto again = sendHTTP(post(srv.url("/")));
  ASSERT_FALSE(again);
  EXPECT_NE(errorText(again.error()).find("certificate"), std::string::npos) << errorText(again.error());
}

// A service that closes every connection after its reply: each call
// reconnects, and every reconnect resumes the TLS session of the one before
// instead of a full handshake.
TEST(SendHTTP, ReconnectsResumeTheTLSSession) {
  trustTestCA trust;
  testServer srv(true);
  // The server closes each connection after one request, so every call must reconnect.
  srv.server().set_keep_alive_max_count(1);
  std::mutex lock;
  std::vector<bool> resumed;
  // The handler runs on server threads, hence the lock around resumed.
  srv.on("POST", "/", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(lock);
    resumed.push_back(req.ssl != nullptr && SSL_session_reused(req.ssl) == 1);
    res.set_content("{}", "application/json");
  });
  srv.start();
  for (int i = 0; i < 4; ++i) {
    auto reply = sendHTTP(post(srv.url("/")));
    ASSERT_TRUE(reply) << errorText(reply.error());
  }
  EXPECT_EQ(srv.connections(), 4);
  std::lock_guard<std::mutex> hold(lock);
  // Only the first connection does a full handshake; each later one resumes the cached session.
  EXPECT_EQ(resumed, (std::vector<bool>{false, true, true, true}));
}

// One client connection serves call after call, over HTTP and HTTPS.
TEST(SendHTTP, ReusesTheConnection) {
  trustTestCA trust;
  // The TLS pass needs the trustTestCA above; the plain pass ignores it.
  for (bool tls : {false, true}) {
    testServer srv(tls);
    srv.on("POST", "/",
           [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    srv.start();
    for (int i = 0; i < 5; ++i) {
      auto reply = sendHTTP(post(srv.url("/")));
      ASSERT_TRUE(reply) << errorText(reply.error());
    }
    EXPECT_EQ(srv.requests().size(), 5u);
    // Five requests over one connection show the pool kept it open between calls.
    EXPECT_EQ(srv.connections(), 1) << (tls ? "https" : "http");
  }
}

}  // namespace
}  // namespace brackwen
