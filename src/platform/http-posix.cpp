#include <curl/curl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/text.h"
#include "base/wipe.h"
#include "platform/http.h"
#include "platform/http_testing.h"

namespace brackwen {

namespace {

// The process's one easy handle. Reset before every hop, it keeps its
// connection pool and TLS session cache between hops, and with them the
// trust store (see trustSystemRoots).
struct curlClient {
  CURL* Handle = nullptr;
  std::string TestCAFile;
  std::string SystemCAFolder;  // the hashed CA folder libcurl was built with; empty when missing
  std::mutex Lock;

  curlClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Handle = curl_easy_init();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    struct stat st {};
    if (info != nullptr && info->capath != nullptr && info->capath[0] == '/' && ::stat(info->capath, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      SystemCAFolder = info->capath;
    }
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

// Header lines hold the bearer token: they are wiped before they go back to
// the heap.
struct slistFree {
  void operator()(curl_slist* list) const {
    for (curl_slist* node = list; node != nullptr; node = node->next) wipeBytes(node->data, std::strlen(node->data));
    curl_slist_free_all(list);
  }
};
using slistPtr = std::unique_ptr<curl_slist, slistFree>;

// What the callbacks collect during one hop.
struct hopState {
  std::string Body;
  std::size_t Cap = 0;
  bool Capped = false;
  std::string Location;
  int LocationCount = 0;
  bool HeadersDone = false;           // the header block of the last response ended
  char Detail[CURL_ERROR_SIZE] = {};  // libcurl's own words for a failure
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
    st->LocationCount = 0;
    st->HeadersDone = false;
  } else if (line == "\r\n" || line == "\n") {
    st->HeadersDone = true;
  } else if (auto colon = line.find(':');
             colon != std::string_view::npos && equalFold(line.substr(0, colon), "Location")) {
    // The bytes as sent; the caller reads them as UTF-8.
    if (st->LocationCount++ > 0) st->Location += ", ";
    st->Location += trimSpace(line.substr(colon + 1));
  }
  return n;
}

struct curlURLFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using curlURLPtr = std::unique_ptr<CURLU, curlURLFree>;

// libcurl's URL handle for the target, made from our parts. libcurl parses the
// text that they make once more; the hop is refused unless it finds the same
// scheme, host and port in it.
result<curlURLPtr> curlURLFor(const httpTarget& target) {
  std::string scheme = target.Secure ? "https" : "http";
  std::string text = scheme + "://" + target.Host + ":" + std::to_string(target.Port) + target.PathAndQuery;
  curlURLPtr url(curl_url());
  if (url == nullptr) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(std::string("libcurl cannot take this URL: ") + curl_url_strerror(rc));
  }
  auto part = [&url](CURLUPart which, unsigned flags) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(url.get(), which, &value, flags) == CURLUE_OK && value != nullptr) out = value;
    curl_free(value);
    return out;
  };
  if (!equalFold(part(CURLUPART_SCHEME, 0), scheme) || !equalFold(part(CURLUPART_HOST, 0), target.Host) ||
      part(CURLUPART_PORT, CURLU_DEFAULT_PORT) != std::to_string(target.Port)) {
    return fail("libcurl reads another scheme, host or port in this URL; not sent");
  }
  return url;
}

// "Post" or "Get" and the quoted URL, which every error of a hop starts with.
std::string hopTitle(const httpRequest& request) { return (request.Post ? "Post " : "Get ") + quote(request.URL); }

error hopError(const httpRequest& request, CURLcode code, const char* detail) {
  std::string text = hopTitle(request);
  text += ": ";
  // libcurl's own detail can quote what the peer sent (a certificate's names).
  text += (detail != nullptr && detail[0] != '\0') ? outsideText(detail) : curl_easy_strerror(code);
  return makeError(std::move(text));
}

// Chooses what a hop's certificate is checked against; verification itself
// is never turned off. With both libcurl's CA bundle and CA folder set, every
// new connection parses the whole bundle (about 150 roots) again. Either one
// alone is the same trust at a fraction of the cost:
// - the hashed CA folder (c_rehash links), from which OpenSSL reads only the
//   roots that a chain needs, when it is found;
// - else the bundle without the folder, which libcurl parses once and keeps
//   for the process, read again after a day so that an updated root store
//   is seen by a monitor that runs for months.
// The test CA, when set, replaces the system's roots.
void trustSystemRoots(CURL* h, const curlClient& c) {
  if (!c.TestCAFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, c.TestCAFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else if (!c.SystemCAFolder.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, c.SystemCAFolder.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 86400L);
}

// libcurl's connection sockets, opened close-on-exec so that no program we
// start inherits a connection to the service.
curl_socket_t openCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// The request's header lines, and an empty "Expect:": the body goes at once,
// with no "Expect: 100-continue" pause before it.
result<slistPtr> headerList(const httpRequest& request) {
  slistPtr headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) return false;
    (void)headers.release();  // head is the same list, or a new one when it was empty
    headers.reset(head);
    return true;
  };
  for (const auto& [name, value] : request.Headers) {
    std::string line = name + ": " + value;
    bool added = add(line);
    wipeText(line);
    if (!added) return fail(hopError(request, CURLE_OUT_OF_MEMORY, nullptr));
  }
  if (!add("Expect:")) return fail(hopError(request, CURLE_OUT_OF_MEMORY, nullptr));
  return headers;
}

// Sets up one hop on the handle: where it goes, its headers and body, no
// redirects followed, the time it has left, and the callbacks that fill st.
void setHop(CURL* h, const httpRequest& request, CURLU* target, curl_slist* headers, hopState& st) {
  curl_easy_setopt(h, CURLOPT_CURLU, target);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openCloseOnExec);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.TimeLeft.count()));
  // http_proxy, ALL_PROXY and the like apply to other hosts, never to this machine.
  if (isLoopbackTarget(request.Target)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, st.Detail);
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
}

// Nothing of a hop may point into the caller's data after it returns.
void forgetHop(CURL* h) {
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
}

// What a finished hop gives: an error when no whole header block came, else
// the reply, with the read error when its body was cut short.
result<httpReply> replyOf(const httpRequest& request, CURLcode code, long status, hopState& st) {
  bool complete = code == CURLE_OK || (code == CURLE_WRITE_ERROR && st.Capped);
  if (!complete && (status == 0 || !st.HeadersDone)) return fail(hopError(request, code, st.Detail));

  httpReply reply;
  reply.Status = static_cast<int>(status);
  // As sent: the caller resolves it with its own parser.
  reply.Location = std::move(st.Location);
  reply.LocationCount = st.LocationCount;
  reply.Body = std::move(st.Body);
  reply.Capped = st.Capped;
  if (!complete) reply.ReadError = hopError(request, code, st.Detail);
  return reply;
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
  curl_easy_reset(c.Handle);

  auto headers = headerList(request);
  if (!headers) return fail(headers.error());
  auto target = curlURLFor(request.Target);
  if (!target) return fail(wrapError(hopTitle(request), target.error()));
  hopState st;
  st.Cap = request.ReplyCap;
  setHop(c.Handle, request, target->get(), headers->get(), st);
  trustSystemRoots(c.Handle, c);

  CURLcode code = curl_easy_perform(c.Handle);
  long status = 0;
  curl_easy_getinfo(c.Handle, CURLINFO_RESPONSE_CODE, &status);
  forgetHop(c.Handle);
  return replyOf(request, code, status, st);
}

}  // namespace brackwen
