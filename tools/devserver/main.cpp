// brackwen-devserver: the reference monitor API service, for tests and the demo.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "service.h"

namespace {

// Printed by --help and after every usage error; the defaults it names match those of options.
const char* usage =
    "Usage: brackwen-devserver [options]\n"
    "\n"
    "The reference Brackwen monitor API service, for tests and the demo.\n"
    "\n"
    "  --listen ADDR    address to listen on (default 127.0.0.1)\n"
    "  --port N         port to listen on (default 8787; 0 picks a free one)\n"
    "  --cert FILE      serve HTTPS with this PEM certificate (needs --key)\n"
    "  --key FILE       the PEM private key of --cert\n"
    "  --path PATH      path of the monitor API (default /api/brackwen/monitor)\n"
    "  --interval N     uploadIntervalSeconds handed out at pairing (default 60)\n"
    "  --idle-timeout N close a kept connection after N idle seconds (default 5);\n"
    "                   0 closes every connection after its reply\n"
    "  --code CODE      accept this one-time pairing code (may be given more than\n"
    "                   once); without it one random code is printed at start\n"
    "  --help           show this text\n"
    "\n"
    "Every pairing code works once. For a new one, type a line (Enter is enough)\n"
    "on standard input, or POST /codes from loopback (curl -d '' URL/codes),\n"
    "which answers {\"code\":\"...\"}.\n"
    "GET / charts each rig's GPUs over their last 60 uploads; GET /api/state gives\n"
    "the latest readings as JSON for scripts. Start-up lines: \"listening on URL\" and\n"
    "\"pairing code: CODE\".\n";

struct options {
  std::string Listen = "127.0.0.1";
  int Port = 8787;
  std::string Cert, Key;
  std::string Path = "/api/brackwen/monitor";
  long long Interval = 60;
  long long IdleTimeout = 5;
  std::vector<std::string> Codes;
};

// Status 2 marks a command-line error, apart from the 1 of a failed start.
[[noreturn]] void usageError(const std::string& why) {
  std::cerr << "brackwen-devserver: " << why << "\n\n" << usage;
  std::exit(2);
}

bool parseNumber(const std::string& text, long long& out) {
  // std::stoll throws on text without a number or out of range, both reported as false; used must
  // reach the end, so "80x" is refused, while leading spaces are skipped and accepted.
  if (text.empty()) return false;
  std::size_t used = 0;
  try {
    out = std::stoll(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

options parseOptions(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      std::exit(0);
    }
    // Every option but --help takes a value, so a last argument without one is refused before its
    // name is checked.
    if (i + 1 >= argc) usageError("unknown option or missing value: " + arg);
    std::string value = argv[++i];
    long long n = 0;
    if (arg == "--listen") {
      o.Listen = value;
    } else if (arg == "--port") {
      if (!parseNumber(value, n) || n < 0 || n > 65535) usageError("bad port: " + value);
      o.Port = static_cast<int>(n);
    } else if (arg == "--cert") {
      o.Cert = value;
    } else if (arg == "--key") {
      o.Key = value;
    } else if (arg == "--path") {
      if (!value.starts_with("/")) usageError("the path must start with /");
      o.Path = value;
    } else if (arg == "--interval") {
      // Any whole number is accepted here, negative ones included.
      if (!parseNumber(value, n)) usageError("bad interval: " + value);
      o.Interval = n;
    } else if (arg == "--idle-timeout") {
      if (!parseNumber(value, n) || n < 0 || n > 86400) usageError("bad idle time-out: " + value);
      o.IdleTimeout = n;
    } else if (arg == "--code") {
      if (value.empty()) usageError("empty pairing code");
      o.Codes.push_back(value);
    } else {
      usageError("unknown option: " + arg);
    }
  }
  // Exactly one of the two is an error; neither means plain HTTP.
  if (o.Cert.empty() != o.Key.empty()) usageError("--cert and --key go together");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  options o = parseOptions(argc, argv);
  // Static so the capture-less lambda of the detached stdin reader can reach it, and it stays
  // alive however long that thread runs.
  static devserver::serviceState state;
  state.IntervalSeconds = o.Interval;

  std::unique_ptr<httplib::Server> server;
  if (!o.Cert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(o.Cert.c_str(), o.Key.c_str());
    // A certificate or key that fails to load leaves the server invalid, checked before any
    // setting.
    if (!tls->is_valid()) {
      std::cerr << "brackwen-devserver: could not load the certificate or key\n";
      return 1;
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // Request bodies above 1,000,000 bytes are refused by the library.
  server->set_payload_max_length(1'000'000);
  if (o.IdleTimeout == 0) {
    server->set_keep_alive_max_count(1);  // "Connection: close" on every reply
  } else {
    // Up to 1000 requests per kept connection, closed after IdleTimeout idle seconds.
    server->set_keep_alive_max_count(1000);
    server->set_keep_alive_timeout(static_cast<time_t>(o.IdleTimeout));
  }
  // Replies go out at once: without it, a reply written in two parts waits for
  // the client's delayed acknowledgement (about 40 ms) on a kept connection.
  server->set_tcp_nodelay(true);
  devserver::addRoutes(*server, state, o.Path);

  int port = o.Port;
  if (port == 0) {
    // Port 0 lets the system choose, and the chosen port is what gets printed; a failed bind on
    // either path leaves no positive port.
    port = server->bind_to_any_port(o.Listen);
  } else if (!server->bind_to_port(o.Listen, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "brackwen-devserver: could not listen on " << o.Listen << " port " << o.Port << "\n";
    return 1;
  }

  // The code comes first: once the listening line is out, start-up is complete.
  for (const std::string& code : o.Codes) {
    std::lock_guard<std::mutex> hold(state.Lock);
    state.Codes.insert(code);
  }
  if (o.Codes.empty()) devserver::issueCode(state);
  // An IPv6 address goes in brackets so its colons are not read as the port separator: ::1 becomes
  // [::1].
  std::string host = o.Listen.find(':') != std::string::npos ? "[" + o.Listen + "]" : o.Listen;
  devserver::say("listening on " + std::string(o.Cert.empty() ? "http" : "https") + "://" + host + ":" +
                 std::to_string(port) + o.Path);

  // Every line on standard input asks for a new code; the reader ends at end of
  // input. Started in the background of a terminal, reading fails instead of
  // stopping the whole service.
  std::signal(SIGTTIN, SIG_IGN);
  // Each line read, empty ones included, issues one code; the thread is detached because listening
  // blocks main and nothing joins it.
  std::thread([] {
    for (std::string line; std::getline(std::cin, line);) devserver::issueCode(state);
  }).detach();

  // Blocks serving on the socket bound above; a false return becomes exit status 1.
  return server->listen_after_bind() ? 0 : 1;
}
