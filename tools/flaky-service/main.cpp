// brackwen-flaky-service: a monitor API service with bad days, for the chaos
// soak. Every telemetry request draws a fault from the seed and the request's
// number (see weather.h), so a run can be replayed with the same seed. Each
// decision is written to the journal as "N KIND" (follow-ups of a redirect as
// "- KIND"), and the service's own stretches down as "down MS" and "up".
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "weather.h"

namespace {

using namespace std::chrono_literals;

const char* usage =
    "Usage: brackwen-flaky-service [options]\n"
    "\n"
    "A Brackwen monitor API service that fails in many ways, seeded, for soak runs.\n"
    "Listens on 127.0.0.1 only.\n"
    "\n"
    "  --port N          port (default 0: a free one, printed at start)\n"
    "  --cert FILE       serve HTTPS with this PEM certificate (needs --key)\n"
    "  --key FILE        the PEM private key of --cert\n"
    "  --path PATH       path of the monitor API (default /api/brackwen/monitor)\n"
    "  --seed N          seed of the weather (default 1)\n"
    "  --slow-every N    one request in N stalls and one trickles (default 0: none)\n"
    "  --hostile-text    also answer with error texts that hold line breaks and\n"
    "                    terminal escapes\n"
    "  --idle-close S    close kept connections idle for S seconds (default 1)\n"
    "  --calm-first N    answer the first N requests with success (default 0)\n"
    "  --journal FILE    append every decision to FILE\n"
    "\n"
    "Start-up line: \"listening on URL\". It ends on SIGTERM or end of standard input.\n";

struct options {
  int Port = 0;
  std::string Cert, Key, Journal;
  std::string Path = "/api/brackwen/monitor";
  flaky::weatherSettings Weather;
  // Seconds a kept connection may idle before the server closes it.
  long IdleClose = 1;
  // Requests numbered up to this are answered ok without consulting the weather.
  std::uint64_t CalmFirst = 0;
};

// Exits with status 2 after printing the reason and the usage text.
[[noreturn]] void usageError(const std::string& why) {
  std::cerr << "brackwen-flaky-service: " << why << "\n\n" << usage;
  std::exit(2);
}

// Rejects empty text, trailing characters and negatives, so "12x" or "-1" ends the program with a
// usage error.
long long number(const std::string& text) {
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 0) usageError("bad number: " + text);
  return n;
}

// Every option except --help, -h and --hostile-text consumes the next argument as its value, so a
// trailing "--port" is reported as missing its value before it is looked up.
options parseOptions(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      std::exit(0);
    }
    if (arg == "--hostile-text") {
      o.Weather.HostileText = true;
      continue;
    }
    if (i + 1 >= argc) usageError("unknown option or missing value: " + arg);
    std::string value = argv[++i];
    if (arg == "--port") {
      o.Port = static_cast<int>(number(value));
    } else if (arg == "--cert") {
      o.Cert = value;
    } else if (arg == "--key") {
      o.Key = value;
    } else if (arg == "--path") {
      o.Path = value;
    } else if (arg == "--seed") {
      o.Weather.Seed = static_cast<std::uint64_t>(number(value));
    } else if (arg == "--slow-every") {
      o.Weather.SlowEvery = static_cast<unsigned>(number(value));
    } else if (arg == "--idle-close") {
      o.IdleClose = static_cast<long>(number(value));
    } else if (arg == "--calm-first") {
      o.CalmFirst = static_cast<std::uint64_t>(number(value));
    } else if (arg == "--journal") {
      o.Journal = value;
    } else {
      usageError("unknown option: " + arg);
    }
  }
  // Certificate and key must be given together or not at all.
  if (o.Cert.empty() != o.Key.empty()) usageError("--cert and --key go together");
  // number has already refused negatives; 0 stays valid and means any free port.
  if (o.Port > 65535) usageError("bad port");
  return o;
}

// What the request handlers share.
struct service {
  // Options is filled once in main before any server starts.
  options Options;
  // Lock guards Requests, the journal, DownFor, Current and Port, which handler threads, the stdin
  // thread and main all touch.
  std::mutex Lock;
  std::FILE* Journal = nullptr;
  // The count of telemetry requests so far; the first request gets 1.
  std::uint64_t Requests = 0;
  // Set by a down fault and consumed by main, which sleeps this long before serving again.
  std::chrono::milliseconds DownFor{0};
  // The server now listening, or null between servers, so that a handler or the stdin thread can
  // stop it.
  httplib::Server* Current = nullptr;
  std::atomic<bool> Quit{false};
  // The port actually bound; later servers reuse it so the printed URL stays valid.
  int Port = 0;

  // Every caller holds Lock, so lines never interleave; flushing each line keeps the journal
  // complete if the process is killed.
  void note(const std::string& line) {
    if (Journal == nullptr) return;
    std::fputs((line + "\n").c_str(), Journal);
    std::fflush(Journal);
  }
};

service theService;

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void errorReply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content("{\"error\":" + jsonText(text) + "}", "application/json");
}

void redirect(httplib::Response& res, int status, const std::string& location) {
  res.status = status;
  res.set_header("Location", location);
}

const char* accepted = R"({"accepted":true,"observedAt":"2026-01-01T00:00:00Z"})";

// Returns the header without its "Bearer " prefix, or the whole header when there is no prefix.
std::string bearerOf(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  return auth.starts_with("Bearer ") ? auth.substr(7) : auth;
}

// Numbering and choosing under one lock give each request a unique n and keep journal lines in
// order. With --calm-first 3, requests 1 to 3 are ok and the weather first decides request 4,
// journalled as, say, "4 reset no-token".
void answer(const httplib::Request& req, httplib::Response& res) {
  flaky::fault f;
  std::uint64_t n;
  {
    std::lock_guard hold(theService.Lock);
    n = ++theService.Requests;
    f = n <= theService.Options.CalmFirst ? flaky::fault::ok : flaky::weatherFor(theService.Options.Weather, n);
    theService.note(std::to_string(n) + " " + std::string(flaky::faultName(f)) +
                    (req.has_header("Authorization") ? "" : " no-token"));
  }
  using flaky::fault;
  switch (f) {
    case fault::ok: res.set_content(accepted, "application/json"); return;
    case fault::closeAfter:
      res.set_header("Connection", "close");
      res.set_content(accepted, "application/json");
      return;
    case fault::notAccepted: res.set_content(R"({"accepted":false})", "application/json"); return;
    case fault::invalidJSON: res.set_content(R"({"accepted": tru)", "application/json"); return;
    case fault::wrongType: res.set_content(R"({"accepted":"yes"})", "application/json"); return;
    case fault::huge:
      // The body is larger than the 1'000'000 payload limit the server sets for requests.
      res.set_content(std::string(R"({"accepted":true,"pad":")") + std::string(1'200'000, 'x') + "\"}",
                      "application/json");
      return;
    case fault::status401Text: return errorReply(res, 401, "device token revoked");
    case fault::status401Bare: res.status = 401; return;
    case fault::status500Text: return errorReply(res, 500, "maintenance");
    case fault::status500Bare:
      res.status = 500;
      res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
      return;
    case fault::status503Text: return errorReply(res, 503, "overloaded, try later");
    case fault::status503Bare: res.status = 503; return;
    // The client's own token is put into the error text.
    case fault::tokenEcho: return errorReply(res, 401, "unknown device token " + bearerOf(req) + " (revoked)");
    case fault::hostileText:
      return errorReply(
          res, 500, "maintenance\n2026/01/01 00:00:00 uploaded telemetry: 9 GPU(s)\r\x1b[2J\x1b]0;owned\x07\x1b[31m");
    case fault::reset:
      // The reply declares a length of 5000 but writes only the 24-byte opening of the JSON, so
      // the client receives a truncated body.
      res.set_content_provider(5000, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write(R"({"accepted":true,"pad":")", 24);
        return false;  // the connection closes with the body unfinished
      });
      return;
    // The loop starts at K=1, and followUp sends each hop one K further.
    case fault::redirectLoop: return redirect(res, 307, "/loop/307/1");
    case fault::redirectLoopGet: return redirect(res, 302, "/loop/302/1");
    case fault::redirectOnce: return redirect(res, 308, "/moved");
    // The target is "localhost" rather than 127.0.0.1. A client that carries its token to this
    // other origin shows up in the journal as "token-leaked".
    case fault::redirectAway:
      return redirect(res, 307,
                      std::string(theService.Options.Cert.empty() ? "http" : "https") +
                          "://localhost:" + std::to_string(theService.Port) + "/away");
    case fault::down: {
      res.status = 503;
      res.set_header("Connection", "close");
      std::lock_guard hold(theService.Lock);
      // The outage lasts 500 to 3999 ms, drawn with ~n so it does not repeat the fault draw; a
      // remainder of 1000 gives 1500 ms.
      theService.DownFor = std::chrono::milliseconds(500 + flaky::draw(theService.Options.Weather.Seed, ~n) % 3500);
      // stop makes listen_after_bind in main return, so main sleeps DownFor and then rebinds the
      // same port.
      if (theService.Current != nullptr) theService.Current->stop();  // this reply still goes out
      return;
    }
    case fault::stall:
      std::this_thread::sleep_for(25s);
      res.set_content(accepted, "application/json");
      return;
    case fault::trickle:
      // The 57-byte body goes out one byte per call with a second between bytes, so it takes about
      // 56 seconds unless the client disconnects first.
      res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
        static const std::string body = std::string(R"({"accepted":true})") + std::string(40, ' ');
        if (offset >= body.size() || !sink.is_writable()) {
          sink.done();
          return true;
        }
        if (offset > 0) std::this_thread::sleep_for(1s);
        return sink.write(body.data() + offset, 1);
      });
      return;
  }
}

// A follow-up of a redirect: loops keep looping; the others accept.
void followUp(const httplib::Request& req, httplib::Response& res) {
  // These are read before locking and are only used for the journal line.
  bool token = req.has_header("Authorization");
  std::string host = req.get_header_value("Host");
  bool away = req.path == "/away";
  {
    std::lock_guard hold(theService.Lock);
    std::string kind = away ? "away" : req.path.starts_with("/loop/") ? "loop" : "moved";
    // The token belongs to the service's own origin only.
    theService.note("- " + kind + (token && away ? " token-leaked" : token ? "" : " no-token"));
  }
  if (req.path.starts_with("/loop/")) {
    // For "/loop/307/5", rest is "307/5"; code is 307, k is 5, and the next location is
    // "/loop/307/6". Any code other than 307 is treated as 302.
    std::string rest = req.path.substr(6);  // "307/K"
    int code = rest.starts_with("307") ? 307 : 302;
    // Skips the three-digit code and its slash.
    long k = std::atol(rest.c_str() + 4);
    return redirect(res, code, "/loop/" + std::to_string(code) + "/" + std::to_string(k + 1));
  }
  res.set_content(accepted, "application/json");
}

}  // namespace

// Each pass builds a fresh server, binds it, serves until stop() is called, then sleeps for any
// outage. The loop ends only once the stdin thread sets Quit.
int main(int argc, char** argv) {
  theService.Options = parseOptions(argc, argv);
  const options& o = theService.Options;
  if (!o.Journal.empty()) {
    theService.Journal = std::fopen(o.Journal.c_str(), "a");
    if (theService.Journal == nullptr) {
      std::cerr << "brackwen-flaky-service: cannot open " << o.Journal << "\n";
      return 1;
    }
  }
  // Ends at end of standard input too, so that a parent that dies takes it along.
  std::thread([] {
    for (std::string line; std::getline(std::cin, line);) {
    }
    // Quit is set before stop so that the main loop exits instead of starting another server.
    theService.Quit = true;
    // The lock keeps main from clearing or replacing Current during the stop.
    std::lock_guard hold(theService.Lock);
    if (theService.Current != nullptr) theService.Current->stop();
  }).detach();

  for (bool first = true; !theService.Quit; first = false) {
    std::unique_ptr<httplib::Server> server;
    if (!o.Cert.empty()) {
      server = std::make_unique<httplib::SSLServer>(o.Cert.c_str(), o.Key.c_str());
    } else {
      server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) {
      std::cerr << "brackwen-flaky-service: could not load the certificate or key\n";
      return 1;
    }
    // These settings are applied again to each new server, since every pass builds one from
    // scratch.
    server->set_keep_alive_timeout(o.IdleClose);
    server->set_tcp_nodelay(true);
    server->set_payload_max_length(1'000'000);
    server->Post(o.Path, answer);
    server->Post("/loop/.*", followUp);
    server->Get("/loop/.*", followUp);
    server->Post("/moved", followUp);
    server->Post("/away", followUp);
    server->Get("/away", followUp);

    // The first pass binds the requested port, or any free port for 0; later passes rebind the
    // port found, so clients reconnect to the same URL.
    int port = first ? o.Port : theService.Port;
    bool bound =
        port == 0 ? (port = server->bind_to_any_port("127.0.0.1")) > 0 : server->bind_to_port("127.0.0.1", port);
    if (!bound) {
      if (first) {
        std::cerr << "brackwen-flaky-service: could not listen on 127.0.0.1 port " << o.Port << "\n";
        return 1;
      }
      // After a down fault the old socket may still hold the port, so binding is retried every 100
      // ms until it succeeds or Quit is set.
      std::this_thread::sleep_for(100ms);  // the port is not free again yet
      continue;
    }
    {
      std::lock_guard hold(theService.Lock);
      // Current is published before listening, so a down fault or end of input can stop this
      // server.
      theService.Current = server.get();
      theService.Port = port;
      if (!first) theService.note("up");
    }
    if (first) {
      // std::endl flushes, so a parent reading the pipe sees the URL at once; the line is printed
      // only on the first pass.
      std::cout << "listening on " << (o.Cert.empty() ? "http" : "https") << "://127.0.0.1:" << port << o.Path
                << std::endl;
    }
    server->listen_after_bind();
    std::chrono::milliseconds downFor;
    {
      std::lock_guard hold(theService.Lock);
      // Current is cleared and DownFor reset, so a stale stop has nothing to reach and the next
      // outage starts from zero. No "down" line is written when quitting.
      theService.Current = nullptr;
      downFor = theService.DownFor;
      theService.DownFor = {};
      if (!theService.Quit) theService.note("down " + std::to_string(downFor.count()));
    }
    std::this_thread::sleep_for(downFor);
  }
  return 0;
}
