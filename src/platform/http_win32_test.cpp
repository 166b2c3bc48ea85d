// One WinHTTP hop against small Winsock servers on loopback, run for real
// under Windows or Wine.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/http.h"
#include "platform/http_testing.h"
#include "platform/win32.h"
#include "service/exchange.h"

#include <winhttp.h>  // error codes only

namespace brackwen {
namespace {

using namespace std::chrono_literals;

httpRequest request(bool post, std::string url, std::vector<std::pair<std::string, std::string>> headers,
                    std::string body, std::chrono::milliseconds timeLeft) {
  httpTarget target = hopTarget(url).value();
  return httpRequest{post, std::move(url), std::move(target), std::move(headers), std::move(body), timeLeft};
}

// A loopback server that accepts every connection and then either answers each
// request with Reply and closes (with KeepAlive, waits for the next request
// on the same connection instead), or, with Reply empty, never answers.
struct winsockServer {
  std::string Reply;
  bool KeepAlive = false;
  SOCKET Listener = INVALID_SOCKET;
  int Port = 0;
  std::atomic<int> Requests{0};
  std::atomic<int> Connections{0};
  std::mutex Lock;
  std::vector<SOCKET> Silent;       // held open until the end
  std::string LastRequest;          // the last request read whole, head and body
  SOCKET Serving = INVALID_SOCKET;  // the connection being answered
  std::thread Thread;

  explicit winsockServer(std::string reply, bool keepAlive = false) : Reply(std::move(reply)), KeepAlive(keepAlive) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    Listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(Listener, 16) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    Port = ntohs(address.sin_port);
    Thread = std::thread([this] { serve(); });
  }
  ~winsockServer() {
    ::closesocket(Listener);  // ends the accept loop
    {
      std::lock_guard<std::mutex> hold(Lock);
      if (Serving != INVALID_SOCKET) ::shutdown(Serving, SD_BOTH);  // ends a kept connection's wait
    }
    if (Thread.joinable()) Thread.join();
    for (SOCKET s : Silent) ::closesocket(s);
    ::WSACleanup();
  }

  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(Port) + path; }

  // Reads the whole request (head and the body its Content-Length gives):
  // unread bytes would make the close a reset. False when the connection
  // ended first.
  bool readRequest(SOCKET client) {
    std::string request;
    char buffer[4096];
    for (;;) {
      auto end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto length = request.find("Content-Length: ");
        std::size_t body = length < end ? std::stoul(request.substr(length + 16)) : 0;
        if (request.size() >= end + 4 + body) {
          std::lock_guard<std::mutex> hold(Lock);
          LastRequest = request;
          return true;
        }
      }
      int got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return !request.empty();
      request.append(buffer, static_cast<std::size_t>(got));
    }
  }

  void serve() {
    for (;;) {
      SOCKET client = ::accept(Listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      ++Connections;
      if (Reply.empty()) {
        std::lock_guard<std::mutex> hold(Lock);
        Silent.push_back(client);
        continue;
      }
      {
        std::lock_guard<std::mutex> hold(Lock);
        Serving = client;
      }
      while (readRequest(client)) {
        ++Requests;
        ::send(client, Reply.data(), static_cast<int>(Reply.size()), 0);
        if (!KeepAlive) break;
      }
      std::lock_guard<std::mutex> hold(Lock);
      Serving = INVALID_SOCKET;
      ::shutdown(client, SD_SEND);
      ::closesocket(client);
    }
  }
};

TEST(Win32HTTP, TheTimeLeftBoundsTheWholeHop) {
  winsockServer server("");
  ASSERT_NE(server.Port, 0);
  for (bool post : {false, true}) {
    auto start = std::chrono::steady_clock::now();
    auto reply = sendHTTP(request(post, server.url("/v1/telemetry"), {{"Authorization", "Bearer t"}}, "{}", 1500ms));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply) << "a server that never answers gave status " << reply->Status;
    EXPECT_TRUE(hasCode(reply.error(), ERROR_WINHTTP_TIMEOUT)) << errorText(reply.error());
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 1500ms + 1500ms) << "the hop overshot its time left";
  }
  // No time left fails at once.
  auto none = sendHTTP(request(false, server.url(), {}, "", 0ms));
  ASSERT_FALSE(none);
  EXPECT_TRUE(hasCode(none.error(), ERROR_WINHTTP_TIMEOUT));
}

// The session names the program: a request without a User-Agent header of
// its own (as a proxy's CONNECT is) carries the agent's name and version.
TEST(Win32HTTP, TheSessionNamesTheAgent) {
  winsockServer server("HTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_NE(server.Port, 0);
  auto reply = sendHTTP(request(false, server.url(), {}, "", 10s));
  ASSERT_TRUE(reply) << errorText(reply.error());
  std::lock_guard<std::mutex> hold(server.Lock);
  EXPECT_NE(server.LastRequest.find("\r\nUser-Agent: BrackwenMonitor/0.1.0\r\n"), std::string::npos)
      << server.LastRequest;
}

TEST(Win32HTTP, RepliesAreCappedAndRedirectsAreNotFollowed) {
  struct {
    std::string name, reply;
    std::size_t cap;
    int status;
    std::string location, body;
    bool capped;
  } cases[] = {
      {"whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 1000, 200, "", "hello", false},
      {"exactly the cap", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 5, 200, "", "hello", false},
      {"over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'), 70000, 200, "",
       std::string(70000, 'x'), true},
      {"over the cap without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(300, 'y'), 10, 200,
       "", std::string(10, 'y'), true},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.test/next\r\nContent-Length: 0\r\n\r\n", 1000, 302,
       "http://elsewhere.test/next", "", false},
      {"permanent redirect", "HTTP/1.1 308 Permanent Redirect\r\nLocation: /moved\r\nContent-Length: 2\r\n\r\nok", 1000,
       308, "/moved", "ok", false},
  };
  for (const auto& c : cases) {
    winsockServer server(c.reply);
    ASSERT_NE(server.Port, 0);
    httpRequest r = request(true, server.url("/v1/monitor/link"), {{"Content-Type", "application/json"}}, "{}", 10s);
    r.ReplyCap = c.cap;
    auto reply = sendHTTP(r);
    ASSERT_TRUE(reply) << c.name << ": " << errorText(reply.error());
    EXPECT_EQ(reply->Status, c.status) << c.name;
    EXPECT_EQ(reply->Location, c.location) << c.name;
    EXPECT_EQ(reply->Body, c.body) << c.name;
    EXPECT_EQ(reply->Capped, c.capped) << c.name;
    EXPECT_FALSE(reply->ReadError) << c.name;
    EXPECT_EQ(server.Requests.load(), 1) << c.name << ": the redirect was followed";
  }
}

// Every request's state goes once WinHTTP has sent its last notification for
// it, also after a hop that ran out of time.
TEST(Win32HTTP, NoRequestStateIsKeptAfterwards) {
  {
    winsockServer silent("");
    EXPECT_FALSE(sendHTTP(request(false, silent.url(), {}, "", 500ms)));
  }
  winsockServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_TRUE(sendHTTP(request(false, server.url(), {}, "", 10s)));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pendingRequestsForTesting() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(pendingRequestsForTesting(), 0u);
}

// The process keeps one WinHTTP session, and with it a pool of connections:
// a connection that the server keeps open carries hop after hop.
TEST(Win32HTTP, KeepsTheConnectionBetweenHops) {
  winsockServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true);
  ASSERT_NE(server.Port, 0);
  for (int i = 0; i < 3; ++i) {
    auto reply = sendHTTP(request(true, server.url("/v1/telemetry"), {}, "{}", 10s));
    ASSERT_TRUE(reply) << errorText(reply.error());
    EXPECT_EQ(reply->Body, "{}");
  }
  EXPECT_EQ(server.Requests.load(), 3);
  EXPECT_EQ(server.Connections.load(), 1);
}

TEST(Win32HTTP, WinHTTPComesFromTheSystemFolder) {
  winsockServer server("HTTP/1.1 204 No Content\r\n\r\n");
  auto reply = sendHTTP(request(false, server.url(), {}, "", 10s));
  ASSERT_TRUE(reply) << errorText(reply.error());
  HMODULE module = ::GetModuleHandleW(L"winhttp.dll");
  ASSERT_NE(module, nullptr);
  wchar_t file[MAX_PATH], system[MAX_PATH];
  ::GetModuleFileNameW(module, file, MAX_PATH);
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(::CompareStringOrdinal(file, static_cast<int>(n), system, static_cast<int>(n), TRUE), CSTR_EQUAL)
      << toUTF8(file);
}

TEST(Win32HTTP, MissingLibrariesAndProceduresAreClearErrors) {
  systemLibrary absent{L"brackwen-absent.dll"};
  auto loaded = absent.load();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(errorText(loaded.error()).starts_with("load brackwen-absent.dll: ")) << errorText(loaded.error());
  EXPECT_TRUE(hasCode(loaded.error(), ERROR_MOD_NOT_FOUND)) << errorText(loaded.error());

  systemLibrary kernel32{L"kernel32.dll"};
  systemProcedure missing{kernel32, "BrackwenAbsentProcedure"};
  auto found = missing.find();
  ASSERT_FALSE(found);
  EXPECT_TRUE(errorText(found.error()).starts_with("find BrackwenAbsentProcedure in kernel32.dll: "))
      << errorText(found.error());
  EXPECT_TRUE(hasCode(found.error(), ERROR_PROC_NOT_FOUND)) << errorText(found.error());
}

}  // namespace
}  // namespace brackwen
