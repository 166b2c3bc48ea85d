/*
 * Makes the test CA and server certificate with the openssl tool once per process, and runs a
 * cpp-httplib server on its own thread. testServer::on wraps each handler so that the request is
 * recorded under Lock before the handler runs, and requests() and connections() read that record.
 * start binds a free loopback port, starts the listener thread and spins until it runs. The
 * destructor releases held handlers before stopping the server and joining the thread.
 */
#include "testing/test_server.h"

#include <chrono>
#include <random>
#include <set>
#include <stdexcept>

#include "testing/testing.h"

namespace brackwen::testing {

namespace fs = std::filesystem;

namespace {

// Runs the openssl tool; a failure ends the test process with its output.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  runResult r = runProgram(argv);
  // args[0] names the subcommand in the message, so args must not be empty.
  if (r.ExitCode != 0) throw std::runtime_error("openssl " + args[0] + " failed: " + r.Stdout + r.Stderr);
}

// Owns the folder of the test certificates and removes it at exit.
struct certFolder {
  testCertificates Certs;
  fs::path Root;

  certFolder() {
    std::random_device rd;
    Root = fs::temp_directory_path() / ("brackwen-ca-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(Root);
    Certs.CAFile = Root / "ca.pem";
    Certs.CertFile = Root / "server.pem";
    Certs.KeyFile = Root / "server.key";
    fs::path caKey = Root / "ca.key", csr = Root / "server.csr", ext = Root / "server.ext";
    // The CA is a self-signed P-256 key, valid for 3 days, that may sign certificates.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             caKey.string(), "-out", Certs.CAFile.string(), "-days", "3", "-subj", "/CN=Brackwen Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             Certs.KeyFile.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
    // The extension file gives the server certificate the loopback names a client checks, and
    // limits it to server authentication.
    writeFile(ext,
              "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
              "basicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n");
    // The CA signs the request with serial 2, valid for 2 days, within the CA's 3.
    openssl({"x509", "-req", "-in", csr.string(), "-CA", Certs.CAFile.string(), "-CAkey", caKey.string(), "-set_serial",
             "2", "-days", "2", "-extfile", ext.string(), "-out", Certs.CertFile.string()});
  }
  ~certFolder() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

}  // namespace

const testCertificates& testCerts() {
  // The local static builds the certificates on first use only, and its destructor removes the
  // folder at program exit.
  static certFolder folder;
  return folder.Certs;
}

testServer::testServer(bool tls) : TLS(tls) {
  if (tls) {
    const testCertificates& certs = testCerts();
    Server = std::make_unique<httplib::SSLServer>(certs.CertFile.string().c_str(), certs.KeyFile.string().c_str());
  } else {
    Server = std::make_unique<httplib::Server>();
  }
  // One kept-alive connection may carry up to 1000 requests before the server closes it.
  Server->set_keep_alive_max_count(1000);
  // Replies go out at once rather than after the client's delayed acknowledgement.
  Server->set_tcp_nodelay(true);
  // Idle connections close after a second, so that stopping waits no longer.
  Server->set_keep_alive_timeout(1);
}

void testServer::on(std::string_view method, const std::string& path, httplib::Server::Handler handler) {
  // The lock is released before the handler runs, so a handler that calls hold() or requests()
  // does not deadlock on the non-recursive mutex.
  auto recorded = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Seen.push_back(seenRequest{req.method, req.path, req.headers, req.body, req.remote_port});
    }
    handler(req, res);
  };
  // Any method other than "GET" registers a POST route.
  if (method == "GET") {
    Server->Get(path, std::move(recorded));
  } else {
    Server->Post(path, std::move(recorded));
  }
}

testServer::~testServer() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    // Stopping is set under Lock, and the waiters are woken before stop(), so handlers blocked in
    // hold() return and the listener can finish.
    Stopping = true;
  }
  Released.notify_all();
  // A server that was never started has no thread to stop or join.
  if (Thread.joinable()) {
    Server->stop();
    Thread.join();
  }
}

void testServer::start() {
  // Binding before listening fixes the port, so url() is usable as soon as start() returns.
  Port = Server->bind_to_any_port("127.0.0.1");
  if (Port <= 0) throw std::runtime_error("test server could not bind a port");
  Thread = std::thread([this] { Server->listen_after_bind(); });
  while (!Server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string testServer::url(std::string_view path) const {
  return std::string(TLS ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port) + std::string(path);
}

std::vector<seenRequest> testServer::requests() const {
  std::lock_guard<std::mutex> hold(Lock);
  return Seen;
}

int testServer::connections() const {
  std::lock_guard<std::mutex> hold(Lock);
  std::set<int> ports;
  // Each client connection has its own source port, so distinct ports count connections. Three
  // requests with two of them on one kept-alive connection give 2.
  for (const seenRequest& r : Seen) ports.insert(r.RemotePort);
  return static_cast<int>(ports.size());
}

void testServer::hold() {
  std::unique_lock<std::mutex> lock(Lock);
  // The wait ends when the destructor sets Stopping, or after 120 seconds. The predicate guards
  // against spurious wakeups.
  Released.wait_for(lock, std::chrono::seconds(120), [this] { return Stopping; });
}

}  // namespace brackwen::testing
