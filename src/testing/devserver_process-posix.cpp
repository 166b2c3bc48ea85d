/*
 * Starts brackwen-devserver as a child process listening on loopback and reads its URL and pairing
 * codes from the output it prints. The object then calls the server over HTTP to make new codes or
 * fetch its state, and the destructor stops the process. Output, URL and Origin come from the
 * constructor, so the other methods assume it has finished.
 */
#include <sstream>
#include <stdexcept>

#include "testing/service_process.h"
#include "testing/test_server.h"
#include "testing/testing.h"

namespace brackwen::testing {

namespace {

// The lines of text that start with prefix, without it.
std::vector<std::string> linesAfter(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The prefix is cut off, so "pairing code: X" gives "X".
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

httplib::Client clientFor(const std::string& origin) {
  httplib::Client cli(origin);
  // HTTPS origins are verified against the test CA; plain HTTP needs no certificate.
  if (origin.starts_with("https:")) cli.set_ca_cert_path(testCerts().CAFile.string().c_str());
  cli.set_connection_timeout(10);
  cli.set_read_timeout(10);
  return cli;
}

}  // namespace

devServerProcess::devServerProcess(std::vector<std::string> extraArgs) {
  // Port 0 lets the server pick a free port, which is why the URL has to be read from its output.
  std::vector<std::string> args{"--listen", "127.0.0.1", "--port", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  startedService started = startService("brackwen-devserver", args, "listening on ");
  Pid = started.Pid;
  Folder = started.Folder;
  // The codes are printed before the URL.
  std::string text = output();
  URL = linesAfter(text, "listening on ").front();
  Origin = URL.substr(0, URL.find('/', URL.find("//") + 2));
  // Every code printed so far, in order.
  PairingCodes = linesAfter(text, "pairing code: ");
}

devServerProcess::~devServerProcess() { stopService(Pid, Folder); }

std::string devServerProcess::output() const { return serviceOutput(Folder); }

std::string devServerProcess::newCode() const {
  httplib::Client cli = clientFor(Origin);
  auto res = cli.Post("/codes");
  if (!res || res->status != 200) throw std::runtime_error("POST /codes failed");
  // The reply is {"code":"..."}.
  const std::string& body = res->body;
  auto start = body.find(":\"");
  auto end = body.rfind('"');
  // For {"code":"AB12"}, start is 7 and the last quote is at 13, giving the substring from 9 of
  // length 4, "AB12". An empty code puts end at start + 2 and throws.
  if (start == std::string::npos || end <= start + 2) throw std::runtime_error("bad /codes reply: " + body);
  return body.substr(start + 2, end - start - 2);
}

std::string devServerProcess::state() const {
  httplib::Client cli = clientFor(Origin);
  auto res = cli.Get("/api/state");
  if (!res || res->status != 200) throw std::runtime_error("GET /api/state failed");
  return res->body;
}

}  // namespace brackwen::testing
