// Test servers: a test CA with a loopback server certificate, an in-process
// HTTP or HTTPS server on a free loopback port, and the reference service
// brackwen-devserver run as a child process.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brackwen::testing {

// A CA made at test time and a server certificate it signed for 127.0.0.1,
// ::1 and localhost. Made once per test process in a temporary folder.
struct testCertificates {
  std::filesystem::path CAFile;    // PEM, to trust
  std::filesystem::path CertFile;  // PEM, the server's certificate
  std::filesystem::path KeyFile;   // PEM, the server's private key
};
const testCertificates& testCerts();

// What a testServer saw of one request that reached a handler added through it.
struct seenRequest {
  std::string Method;
  std::string Path;
  httplib::Headers Headers;
  std::string Body;
  int RemotePort = 0;  // tells the client's connections apart
};

// An in-process server on 127.0.0.1 and a free port. Add handlers before
// start(); the server stops when the object goes.
struct testServer {
  explicit testServer(bool tls = false);
  ~testServer();
  testServer(const testServer&) = delete;
  testServer& operator=(const testServer&) = delete;

  // Adds a handler for method ("GET" or "POST") and path; its requests are recorded.
  void on(std::string_view method, const std::string& path, httplib::Server::Handler handler);
  httplib::Server& server() { return *Server; }  // for anything else; not recorded
  void start();
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" followed by path.
  std::string url(std::string_view path) const;
  int port() const { return Port; }

  std::vector<seenRequest> requests() const;
  // Number of distinct client connections among the requests seen.
  int connections() const;

  // Blocks a handler until the server is destroyed: a server that never answers.
  void hold();

 private:
  bool TLS;
  std::unique_ptr<httplib::Server> Server;
  std::thread Thread;
  int Port = 0;
  mutable std::mutex Lock;
  std::condition_variable Released;
  bool Stopping = false;
  std::vector<seenRequest> Seen;
};

// brackwen-devserver running as a child process on a free loopback port,
// its standard output going to a file. Killed when the object goes.
struct devServerProcess {
  // extraArgs are added after --listen 127.0.0.1 --port 0.
  explicit devServerProcess(std::vector<std::string> extraArgs = {});
  ~devServerProcess();
  devServerProcess(const devServerProcess&) = delete;
  devServerProcess& operator=(const devServerProcess&) = delete;

  std::string URL;                        // the monitor API URL it printed
  std::string Origin;                     // scheme, host and port, no path
  std::vector<std::string> PairingCodes;  // the codes it printed at start
  std::string output() const;             // its standard output so far
  // A fresh one-time pairing code, asked for over POST /codes.
  std::string newCode() const;
  // The JSON text of GET /api/state.
  std::string state() const;

 private:
  int Pid = -1;
  std::filesystem::path Folder;
};

}  // namespace brackwen::testing
