// hostile-service: a monitor API that answers with scripted redirect chains,
// for the tests of where the bearer token may go. It listens on two loopback
// ports, the service's and another origin's, and records every request that
// reaches either: GET /record on the service's port gives them as JSON.
//
// A chain is named in the path: /r/NAME/STEP. Step n of chain NAME answers
// with the n-th redirect of its script, and once the script is done with
// {"accepted":true}. In a script's Location, {A} stands for the service's
// port and {B} for the other one's.
//
// With --cert FILE --key FILE the service's origin speaks HTTPS (as
// https://localhost:A, the name its certificate is for); the other origin
// stays plain HTTP and serves GET /record too, for a client that does not
// trust the certificate. Chains "hops-N" redirect N times on the service's
// origin; "silent" accepts the request and answers nothing for 60 seconds;
// "size-N" answers with a JSON reply of N bytes. Chain "echo-pair" answers a
// pairing request with the credential its code names, the code being the hex
// of a JSON object {"deviceId": ..., "token": ...}, and any other request with
// {"accepted":true}: a test chooses the forms of credential the service issues.
//
// Chains that echo the bearer token of their request back, for the tests that
// keep it out of messages: "echo-error-N" refuses with an error text of N
// times "A", the token and "BBBBBBBB"; "echo-location-N" answers 307 to the
// other origin with a Location that holds the token from its byte N on.
// "error-words" refuses with a fixed error text. "pair..." answers a pairing.
// "long-location" answers 307 to the other origin with a Location of about
// 98 KB; "utf8-location" 302 to "/r/über/1" in UTF-8; "two-locations" 302
// with two Location headers. Chain names may hold any character but "/".
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

struct redirect {
  int Status;
  std::string Location;
};

const std::map<std::string, std::vector<redirect>> scripts = {
    {"same-origin", {{307, "http://127.0.0.1:{A}/r/same-origin/1"}}},
    {"other-port-302", {{302, "http://127.0.0.1:{B}/r/other-port-302/1"}}},
    {"other-port-307", {{307, "http://127.0.0.1:{B}/r/other-port-307/1"}}},
    {"other-port-308", {{308, "http://127.0.0.1:{B}/r/other-port-308/1"}}},
    {"other-name-303", {{303, "http://localhost:{A}/r/other-name-303/1"}}},
    {"other-name-307", {{307, "http://localhost:{A}/r/other-name-307/1"}}},
    {"query-at", {{307, "http://127.0.0.1:{A}?@127.0.0.1:{B}/r/query-at/1"}}},
    {"fragment-at", {{307, "http://127.0.0.1:{A}#@127.0.0.1:{B}/r/fragment-at/1"}}},
    {"backslash-at", {{307, "http://127.0.0.1:{A}\\@127.0.0.1:{B}/r/backslash-at/1"}}},
    {"query-at-302", {{302, "http://127.0.0.1:{A}?@127.0.0.1:{B}/r/query-at-302/1"}}},
    {"loopback-fragment-at", {{302, "http://localhost#@127.0.0.1:{B}/r/loopback-fragment-at/1"}}},
    {"user-info", {{302, "http://127.0.0.1:{A}@127.0.0.1:{B}/r/user-info/1"}}},
    {"user-info-same", {{307, "http://user:pw@127.0.0.1:{A}/r/user-info-same/1"}}},
    {"chain",
     {{302, "/r/chain/1"},
      {302, "http://127.0.0.1:{B}/r/chain/2"},
      {301, "http://127.0.0.1:{B}/r/chain/3"},
      {302, "http://127.0.0.1:{A}/r/chain/4"},
      {307, "/r/chain/5"}}},
    {"https-to-http", {{302, "http://brackwen-other.invalid:{B}/r/https-to-http/1"}}},
    {"chain-307-away",
     {{302, "/r/chain-307-away/1"}, {302, "/r/chain-307-away/2"}, {307, "http://127.0.0.1:{B}/r/chain-307-away/3"}}},
};

std::string fill(std::string text, int a, int b) {
  for (auto [mark, port] : {std::pair{"{A}", a}, std::pair{"{B}", b}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 3, std::to_string(port));
  }
  return text;
}

// The reply of chain echo-pair to body.
std::string echoPair(const std::string& body) {
  json request = json::parse(body, nullptr, false);
  if (!request.is_object() || request.value("action", "") != "pair") return R"({"accepted":true})";
  std::string code = request.value("pairingCode", ""), text;
  for (std::size_t i = 0; i + 1 < code.size(); i += 2) {
    text += static_cast<char>(std::stoi(code.substr(i, 2), nullptr, 16));
  }
  json credential = json::parse(text, nullptr, false);
  if (!credential.is_object()) return R"({"error":"the code is not the hex of a JSON object"})";
  credential["paired"] = true;
  credential["uploadIntervalSeconds"] = 60;
  return credential.dump();
}

std::mutex lock;
json record = json::array();

void serve(httplib::Server& server, const std::string& name, const int& a, const int& b) {
  auto chain = [&server, name, &a, &b](const httplib::Request& req, httplib::Response& res) {
    json headers = json::object();
    for (const auto& [key, value] : req.headers) {
      if (!key.starts_with("REMOTE_") && !key.starts_with("LOCAL_")) headers[key] = value;
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      record.push_back(json{
          {"server", name}, {"method", req.method}, {"target", req.target}, {"headers", headers}, {"body", req.body}});
    }
    const std::string chainName = req.matches[1].str();
    std::size_t step = std::stoul(req.matches[2].str());
    if (chainName == "silent") {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      return;
    }
    if (chainName.starts_with("size-")) {
      const std::string head = R"({"accepted":true,"pad":")", tail = "\"}";
      std::size_t size = std::max(std::stoul(chainName.substr(5)), head.size() + tail.size());
      res.set_content(head + std::string(size - head.size() - tail.size(), 'x') + tail, "application/json");
      return;
    }
    if (chainName == "echo-pair") {
      res.set_content(echoPair(req.body), "application/json");
      return;
    }
    std::string token = req.get_header_value("Authorization");
    if (token.starts_with("Bearer ")) token.erase(0, 7);
    if (chainName.starts_with("echo-error-")) {
      res.status = 401;
      json body{{"error", std::string(std::stoul(chainName.substr(11)), 'A') + token + "BBBBBBBB"}};
      res.set_content(body.dump(), "application/json");
      return;
    }
    if (chainName.starts_with("echo-location-") && step == 0) {
      std::string location = fill("http://127.0.0.1:{B}/r/" + chainName + "/1?", a, b);
      location.resize(std::max(location.size(), std::stoul(chainName.substr(14))), 'a');
      res.status = 307;
      res.set_header("Location", location + token + "&more");
      return;
    }
    if (chainName == "error-words") {
      res.status = 403;
      res.set_content(R"({"error":"token rejected: maintenance until seven"})", "application/json");
      return;
    }
    if (chainName.starts_with("pair")) {
      res.set_content(R"({"paired":true,"deviceId":"dev-hostile","token":"tok-hostile-0123456789"})",
                      "application/json");
      return;
    }
    if (chainName == "long-location" && step == 0) {
      res.status = 307;
      res.set_header("Location", fill("http://127.0.0.1:{B}/r/long-location/1?", a, b) + std::string(98'000, 'x'));
      return;
    }
    if (chainName == "utf8-location" && step == 0) {
      res.status = 302;
      res.set_header("Location",
                     "/r/\xC3\xBC"
                     "ber/1");
      return;
    }
    if (chainName == "two-locations" && step == 0) {
      res.status = 302;
      res.set_header("Location", "/r/two-a/1");
      res.set_header("Location", "/r/two-b/1");
      return;
    }
    if (chainName.starts_with("hops-") && step < std::stoul(chainName.substr(5))) {
      res.status = 302;
      res.set_header("Location", "/r/" + chainName + "/" + std::to_string(step + 1));
      return;
    }
    auto script = scripts.find(chainName);
    if (script == scripts.end() || step >= script->second.size()) {
      res.set_content(R"({"accepted":true})", "application/json");
      return;
    }
    res.status = script->second[step].Status;
    res.set_header("Location", fill(script->second[step].Location, a, b));
  };
  server.Post(R"(/r/([^/]+)/(\d+))", chain);
  server.Get(R"(/r/([^/]+)/(\d+))", chain);
  // The server waits this long for every request of a connection, the first
  // included: a client under Wine checks the certificate chain between the TLS
  // handshake and its request, which can take seconds on a loaded machine.
  server.set_keep_alive_timeout(10);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--cert") cert = argv[i + 1];
    if (arg == "--key") key = argv[i + 1];
  }
  if (argc % 2 == 0 || cert.empty() != key.empty()) {
    std::cerr << "usage: hostile-service [--cert FILE --key FILE]\n";
    return 2;
  }
  std::unique_ptr<httplib::Server> tls;
  if (!cert.empty()) {
    tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!tls->is_valid()) {
      std::cerr << "hostile-service: could not load the certificate or key\n";
      return 1;
    }
  }
  httplib::Server plain, other;
  httplib::Server& service = tls ? *tls : plain;
  int a = 0, b = 0;
  serve(service, "service", a, b);
  serve(other, "other", a, b);
  for (httplib::Server* s : {&service, &other}) {
    s->Get("/record", [](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(lock);
      res.set_content(record.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
  }
  a = service.bind_to_any_port("127.0.0.1");
  b = other.bind_to_any_port("127.0.0.1");
  if (a <= 0 || b <= 0) {
    std::cerr << "hostile-service: could not listen on loopback\n";
    return 1;
  }
  std::thread otherThread([&other] { other.listen_after_bind(); });
  std::cout << "other http://127.0.0.1:" << b << "\n"
            << "service " << (tls ? "https://localhost:" : "http://127.0.0.1:") << a << std::endl;
  bool ok = service.listen_after_bind();
  other.stop();
  otherThread.join();
  return ok ? 0 : 1;
}
