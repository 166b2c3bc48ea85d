#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/text.h"
#include "platform/http.h"

namespace brackwen {

namespace {

// The process's one easy handle. Reset before every hop, it keeps its
// connection pool, TLS session cache and loaded trust store between hops.
struct curlClient {
  CURL* Handle = nullptr;
  std::string TestCAFile;
  std::mutex Lock;

  curlClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Handle = curl_easy_init();
  }
  ~curlClient() {
    if (Handle != nullptr) curl_easy_cleanup(Handle);
    curl_global_cleanup();
  }
  curlClient(const curlClient&) = delete;
  curlClient& operator=(const curlClient&) = delete;
};

curlClient& client() {
  static curlClient c;
  return c;
}

struct slistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using slistPtr = std::unique_ptr<curl_slist, slistFree>;

// What the callbacks collect during one hop.
struct hopState {
  std::string Body;
  std::size_t Cap = 0;
  bool Capped = false;
  std::string Location;
  bool HeadersDone = false;  // the header block of the last response ended
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<hopState*>(user);
  std::size_t n = size * count;
  std::size_t room = st->Cap - std::min(st->Cap, st->Body.size());
  if (n <= room) {
    st->Body.append(data, n);
    return n;
  }
  // Keep what fits and stop reading: the rest of the reply is dropped.
  st->Body.append(data, room);
  st->Capped = true;
  return 0;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<hopState*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response (after 100 Continue or a proxy's answer) starts afresh.
    st->Location.clear();
    st->HeadersDone = false;
  } else if (line == "\r\n" || line == "\n") {
    st->HeadersDone = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                          equalFold(line.substr(0, colon), "Location")) {
    st->Location = std::string(trimSpace(line.substr(colon + 1)));
  }
  return n;
}

error hopError(const httpRequest& request, CURLcode code, const char* detail) {
  std::string text = request.Post ? "Post " : "Get ";
  text += quote(request.URL);
  text += ": ";
  text += (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  return makeError(std::move(text));
}

// libcurl's connection sockets, opened close-on-exec so that no program we
// start inherits a connection to the service.
curl_socket_t openCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

void setTestCAFileForTesting(std::string path) {
  curlClient& c = client();
  std::lock_guard<std::mutex> hold(c.Lock);
  c.TestCAFile = std::move(path);
}

std::size_t pendingRequestsForTesting() { return 0; }

result<httpReply> sendHTTP(const httpRequest& request) {
  curlClient& c = client();
  std::lock_guard<std::mutex> hold(c.Lock);
  if (c.Handle == nullptr) return fail(hopError(request, CURLE_FAILED_INIT, nullptr));
  if (request.TimeLeft.count() <= 0) return fail(hopError(request, CURLE_OPERATION_TIMEDOUT, nullptr));

  CURL* h = c.Handle;
  curl_easy_reset(h);

  slistPtr headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) return false;
    (void)headers.release();  // head is the same list, or a new one when it was empty
    headers.reset(head);
    return true;
  };
  for (const auto& [name, value] : request.Headers) {
    if (!add(name + ": " + value)) return fail(hopError(request, CURLE_OUT_OF_MEMORY, nullptr));
  }
  // The body goes at once; no "Expect: 100-continue" pause before it.
  if (!add("Expect:")) return fail(hopError(request, CURLE_OUT_OF_MEMORY, nullptr));

  hopState st;
  st.Cap = request.ReplyCap;
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.URL.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openCloseOnExec);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.TimeLeft.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
  if (request.Post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (!c.TestCAFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, c.TestCAFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }

  CURLcode code = curl_easy_perform(h);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* resolved = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &resolved);
  // Nothing of this hop may point into the caller's data after it returns.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  bool complete = code == CURLE_OK || (code == CURLE_WRITE_ERROR && st.Capped);
  if (!complete && (status == 0 || !st.HeadersDone)) return fail(hopError(request, code, detail));

  httpReply reply;
  reply.Status = static_cast<int>(status);
  reply.Location = (resolved != nullptr && resolved[0] != '\0') ? std::string(resolved) : st.Location;
  if (st.Location.empty()) reply.Location.clear();
  reply.Body = std::move(st.Body);
  reply.Capped = st.Capped;
  if (!complete) reply.ReadError = hopError(request, code, detail);
  return reply;
}

}  // namespace brackwen
