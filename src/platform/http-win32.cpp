// One HTTP hop over WinHTTP. Its automatic redirects are off (it would carry
// Authorization to any host); the caller's loop follows them. WinHTTP's time
// limits are per operation, so every one of them is set to the time left
// before each call that may block.
#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "platform/http.h"
#include "platform/win32.h"

#include <winhttp.h>

namespace brackwen {

namespace {

// A WinHTTP handle closed when the owner goes away.
struct internetHandle {
  HINTERNET Value = nullptr;
  explicit internetHandle(HINTERNET value = nullptr) : Value(value) {}
  ~internetHandle() {
    if (Value != nullptr) ::WinHttpCloseHandle(Value);
  }
  internetHandle(const internetHandle&) = delete;
  internetHandle& operator=(const internetHandle&) = delete;
};

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

// The process's one session: its connection pool and TLS sessions serve
// every hop. The system's proxy settings apply.
struct winhttpClient {
  internetHandle Session;
  std::mutex Lock;
  winhttpClient() {
    Session.Value = ::WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // Windows before 8.1 knows no automatic proxy type; the default proxy then.
    if (Session.Value == nullptr) {
      Session.Value = ::WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
  }
};

winhttpClient& client() {
  static winhttpClient c;
  return c;
}

error hopError(const httpRequest& request, DWORD code) {
  static HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
  std::string text = request.Post ? "Post " : "Get ";
  text += quote(request.URL);
  text += ": ";
  // WinHTTP's own codes (12000 and up) have their texts in winhttp.dll.
  text += windowsMessage(code, code >= 12000 && code < 13000 ? winhttp : nullptr);
  return makeOSError(code, std::move(text));
}

error lastHopError(const httpRequest& request) { return hopError(request, ::GetLastError()); }

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// Sets resolve, connect, send and receive limits to the time left; false when none is left.
bool limitTo(HINTERNET request, std::chrono::steady_clock::time_point deadline) {
  int left = millisecondsLeft(deadline);
  if (left <= 0) return false;
  ::WinHttpSetTimeouts(request, left, left, left, left);
  return true;
}

std::optional<std::wstring> queryHeader(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

// Windows checks certificates against its own store; a test CA cannot be
// handed to WinHTTP, so HTTPS with a test CA is tested on Linux only.
void setTestCAFileForTesting(std::string) {}

result<httpReply> sendHTTP(const httpRequest& request) {
  auto deadline = std::chrono::steady_clock::now() + request.TimeLeft;
  winhttpClient& c = client();
  std::lock_guard<std::mutex> hold(c.Lock);
  if (c.Session.Value == nullptr) return fail(hopError(request, ERROR_WINHTTP_INTERNAL_ERROR));
  if (request.TimeLeft.count() <= 0) return fail(hopError(request, ERROR_WINHTTP_TIMEOUT));

  std::wstring url = toWide(request.URL);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return fail(lastHopError(request));
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail(hopError(request, ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo != nullptr ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  // The fragment never goes to the server.
  if (auto hash = target.find(L'#'); hash != std::wstring::npos) target.resize(hash);
  if (target.empty()) target = L"/";

  internetHandle connection(::WinHttpConnect(c.Session.Value, host.c_str(), parts.nPort, 0));
  if (connection.Value == nullptr) return fail(lastHopError(request));
  DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  internetHandle handle(::WinHttpOpenRequest(connection.Value, request.Post ? L"POST" : L"GET", target.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
  if (handle.Value == nullptr) return fail(lastHopError(request));

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(handle.Value, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(handle.Value, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

  std::wstring headers;
  for (const auto& [name, value] : request.Headers) headers += toWide(name) + L": " + toWide(value) + L"\r\n";
  if (!headers.empty() && !::WinHttpAddRequestHeaders(handle.Value, headers.c_str(), static_cast<DWORD>(headers.size()),
                                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(lastHopError(request));
  }

  const std::string& body = request.Post ? request.Body : std::string();
  if (!limitTo(handle.Value, deadline)) return fail(hopError(request, ERROR_WINHTTP_TIMEOUT));
  if (!::WinHttpSendRequest(handle.Value, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
    return fail(lastHopError(request));
  }
  if (!limitTo(handle.Value, deadline)) return fail(hopError(request, ERROR_WINHTTP_TIMEOUT));
  if (!::WinHttpReceiveResponse(handle.Value, nullptr)) return fail(lastHopError(request));

  httpReply reply;
  DWORD status = 0, size = sizeof status;
  if (!::WinHttpQueryHeaders(handle.Value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(lastHopError(request));
  }
  reply.Status = static_cast<int>(status);
  if (auto location = queryHeader(handle.Value, WINHTTP_QUERY_LOCATION)) reply.Location = toUTF8(*location);

  char buffer[65536];
  for (;;) {
    if (!limitTo(handle.Value, deadline)) {
      reply.ReadError = hopError(request, ERROR_WINHTTP_TIMEOUT);
      break;
    }
    DWORD got = 0;
    if (!::WinHttpReadData(handle.Value, buffer, sizeof buffer, &got)) {
      reply.ReadError = lastHopError(request);
      break;
    }
    if (got == 0) break;
    std::size_t room = request.ReplyCap - std::min(request.ReplyCap, reply.Body.size());
    if (got > room) {
      // Keep what fits and stop reading: the rest of the reply is dropped.
      reply.Body.append(buffer, room);
      reply.Capped = true;
      break;
    }
    reply.Body.append(buffer, got);
  }
  return reply;
}

}  // namespace brackwen
