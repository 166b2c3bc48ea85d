// One HTTP hop over WinHTTP. Its automatic redirects are off (it would carry
// Authorization to any host); the caller's loop follows them.
//
// winhttp.dll is loaded from the system folder only, never from the program's
// folder, and its procedures are looked up once per process.
//
// WinHTTP's own time limits are per operation (name lookup, each connect,
// send, receive), so the session runs in asynchronous mode: every operation is
// started, then waited for with the time left of the hop, and on expiry the
// request handle is closed, which cancels whatever is under way. The state a
// request shares with the status callback lives until both the hop and the
// callback's last notification (handle closing) are done with it; the hop
// does not wait for that notification.
#include <algorithm>
#include <atomic>
#include <type_traits>

#include "base/text.h"
#include "platform/http.h"
#include "platform/os_error.h"
#include "platform/win32.h"

#include <winhttp.h>

namespace brackwen {

namespace {

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

systemLibrary winhttpLibrary{L"winhttp.dll"};

// The procedures of winhttp.dll that a hop uses, with WinHTTP's own types.
struct winhttpAPI {
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpSetStatusCallback) SetStatusCallback = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&::WinHttpAddRequestHeaders) AddRequestHeaders = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
};

std::atomic<std::size_t> liveStates{0};

// The state of one request, shared with the status callback.
struct hopState {
  hopState() { ++liveStates; }
  ~hopState() { --liveStates; }
  hopState(const hopState&) = delete;
  hopState& operator=(const hopState&) = delete;

  ownedHandle Done{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // an operation completed
  std::atomic<bool> Released{false};  // set by the first of the hop and the callback to let go
  DWORD Error = 0;                    // of the last operation; 0 on success
  DWORD Got = 0;                      // bytes of the last read
  std::string Body;                   // the request body, read by WinHTTP while sending
  char Buffer[65536];                 // filled by each read
};

// Called by the hop and by the handle-closing notification; the second frees.
void release(hopState* state) {
  if (state->Released.exchange(true)) delete state;
}

void CALLBACK statusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* state = reinterpret_cast<hopState*>(context);
  if (state == nullptr) return;  // the session's and connections' own notifications
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      state->Error = 0;
      ::SetEvent(state->Done.Value);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      state->Error = 0;
      state->Got = length;
      ::SetEvent(state->Done.Value);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      state->Error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (state->Error == 0) state->Error = ERROR_WINHTTP_INTERNAL_ERROR;
      ::SetEvent(state->Done.Value);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The last notification of this request.
      release(state);
      break;
    default: break;
  }
}

// The process's one session: its connection pool and TLS sessions serve every
// hop. The system's proxy settings apply.
struct winhttpClient {
  winhttpAPI API;
  HINTERNET Session = nullptr;  // kept for the life of the process
  std::optional<error> Failure;
};

template <typename F>
bool findProcedure(HMODULE module, const char* name, F& slot, std::optional<error>& failure) {
  FARPROC address = ::GetProcAddress(module, name);
  if (address == nullptr) {
    failure = lastOSError(std::string("find ") + name + " in winhttp.dll");
    return false;
  }
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(address));
  return true;
}

winhttpClient makeClient() {
  winhttpClient c;
  auto module = winhttpLibrary.load();
  if (!module) {
    c.Failure = module.error();
    return c;
  }
  winhttpAPI& a = c.API;
  HMODULE m = *module;
  auto& f = c.Failure;
  bool found =
      findProcedure(m, "WinHttpOpen", a.Open, f) &&
      findProcedure(m, "WinHttpSetStatusCallback", a.SetStatusCallback, f) &&
      findProcedure(m, "WinHttpConnect", a.Connect, f) && findProcedure(m, "WinHttpOpenRequest", a.OpenRequest, f) &&
      findProcedure(m, "WinHttpSetOption", a.SetOption, f) &&
      findProcedure(m, "WinHttpSetTimeouts", a.SetTimeouts, f) &&
      findProcedure(m, "WinHttpAddRequestHeaders", a.AddRequestHeaders, f) &&
      findProcedure(m, "WinHttpSendRequest", a.SendRequest, f) &&
      findProcedure(m, "WinHttpReceiveResponse", a.ReceiveResponse, f) &&
      findProcedure(m, "WinHttpQueryHeaders", a.QueryHeaders, f) &&
      findProcedure(m, "WinHttpReadData", a.ReadData, f) && findProcedure(m, "WinHttpCloseHandle", a.CloseHandle, f);
  if (!found) return c;

  c.Session = a.Open(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                     WINHTTP_FLAG_ASYNC);
  // Windows before 8.1 knows no automatic proxy type; the default proxy then.
  if (c.Session == nullptr) {
    c.Session = a.Open(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                       WINHTTP_FLAG_ASYNC);
  }
  if (c.Session == nullptr) {
    f = lastOSError("open a WinHTTP session");
    return c;
  }
  // Set on the session, the callback serves every handle made from it.
  if (a.SetStatusCallback(c.Session, statusCallback,
                          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    f = lastOSError("set the WinHTTP status callback");
    a.CloseHandle(c.Session);
    c.Session = nullptr;
  }
  return c;
}

const winhttpClient& client() {
  static const winhttpClient c = makeClient();
  return c;
}

std::string hopContext(const httpRequest& request) { return (request.Post ? "Post " : "Get ") + quote(request.URL); }

error hopError(const httpRequest& request, DWORD code) {
  // WinHTTP's own codes (12000 and up) have their texts in winhttp.dll.
  HMODULE module = nullptr;
  if (code >= 12000 && code < 13000) module = winhttpLibrary.load().value_or(nullptr);
  return makeOSError(code, hopContext(request) + ": " + windowsMessage(code, module));
}

error lastHopError(const httpRequest& request) { return hopError(request, ::GetLastError()); }

DWORD millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// An open request handle and its shared state. Closing cancels what is under
// way; the state is freed by the last of this owner and the handle-closing
// notification, so nothing WinHTTP may still write to goes away early.
struct openRequest {
  const winhttpAPI& API;
  HINTERNET Handle = nullptr;
  hopState* State = nullptr;

  ~openRequest() {
    API.CloseHandle(Handle);
    release(State);
  }
};

// Waits for the operation just started; false with the error set when it
// failed or the time ran out.
bool finish(const httpRequest& request, const openRequest& open, BOOL started,
            std::chrono::steady_clock::time_point deadline, std::optional<error>& failure) {
  if (!started) {
    failure = lastHopError(request);
    return false;
  }
  if (::WaitForSingleObject(open.State->Done.Value, millisecondsLeft(deadline)) != WAIT_OBJECT_0) {
    failure = hopError(request, ERROR_WINHTTP_TIMEOUT);
    return false;
  }
  if (open.State->Error != 0) {
    failure = hopError(request, open.State->Error);
    return false;
  }
  return true;
}

std::optional<std::wstring> queryHeader(const winhttpAPI& api, HINTERNET request, DWORD what) {
  DWORD size = 0;
  api.QueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!api.QueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

// Windows checks certificates against its own store; a test CA cannot be
// handed to WinHTTP, so HTTPS with a test CA is tested on Linux only.
void setTestCAFileForTesting(std::string) {}

std::size_t pendingRequestsForTesting() { return liveStates.load(); }

result<httpReply> sendHTTP(const httpRequest& request) {
  auto deadline = std::chrono::steady_clock::now() + request.TimeLeft;
  const winhttpClient& c = client();
  if (c.Session == nullptr) return fail(wrapError(hopContext(request), *c.Failure));
  const winhttpAPI& api = c.API;
  if (request.TimeLeft.count() <= 0) return fail(hopError(request, ERROR_WINHTTP_TIMEOUT));

  // The parts come from the caller's parse; WinHttpCrackUrl is never asked,
  // since it reads the authority up to the first "/" and would find another
  // host in "http://a?@b/".
  const httpTarget& target = request.Target;
  if (target.Host.empty() || target.Port < 1 || target.Port > 65535 || !target.PathAndQuery.starts_with("/")) {
    return fail(hopError(request, ERROR_WINHTTP_INVALID_URL));
  }
  std::wstring host = toWide(target.Host);
  std::wstring path = toWide(target.PathAndQuery);

  // A connection handle only names the server; it is closed once the request
  // holds it.
  HINTERNET connection = api.Connect(c.Session, host.c_str(), static_cast<INTERNET_PORT>(target.Port), 0);
  if (connection == nullptr) return fail(lastHopError(request));
  DWORD secure = target.Secure ? WINHTTP_FLAG_SECURE : 0;
  HINTERNET handle = api.OpenRequest(connection, request.Post ? L"POST" : L"GET", path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure);
  DWORD openError = ::GetLastError();
  api.CloseHandle(connection);
  if (handle == nullptr) return fail(hopError(request, openError));

  auto* state = new hopState;
  if (!state->Done.valid()) {
    DWORD code = ::GetLastError();
    api.CloseHandle(handle);
    delete state;
    return fail(hopError(request, code));
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state);
  if (!api.SetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    DWORD code = ::GetLastError();
    api.CloseHandle(handle);
    delete state;  // the callback never sees it
    return fail(hopError(request, code));
  }
  openRequest open{api, handle, state};

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  api.SetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  api.SetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  // Not the limit itself: the wait below is. Set too so that a platform that
  // does not cancel on close still ends its own work soon after.
  int left = static_cast<int>(millisecondsLeft(deadline));
  api.SetTimeouts(handle, left, left, left, left);

  std::wstring headers;
  for (const auto& [name, value] : request.Headers) headers += toWide(name) + L": " + toWide(value) + L"\r\n";
  if (!headers.empty() && !api.AddRequestHeaders(handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(lastHopError(request));
  }

  // The body stays with the state, alive until the handle is closed.
  if (request.Post) state->Body = request.Body;
  const std::string& body = state->Body;
  std::optional<error> failure;
  BOOL sent = api.SendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                              static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), context);
  if (!finish(request, open, sent, deadline, failure)) return fail(*failure);
  if (!finish(request, open, api.ReceiveResponse(handle, nullptr), deadline, failure)) return fail(*failure);

  httpReply reply;
  DWORD status = 0, size = sizeof status;
  if (!api.QueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(lastHopError(request));
  }
  reply.Status = static_cast<int>(status);
  if (auto location = queryHeader(api, handle, WINHTTP_QUERY_LOCATION)) reply.Location = toUTF8(*location);

  for (;;) {
    if (!finish(request, open, api.ReadData(handle, state->Buffer, sizeof state->Buffer, nullptr), deadline, failure)) {
      reply.ReadError = *failure;
      break;
    }
    DWORD got = state->Got;
    if (got == 0) break;
    std::size_t room = request.ReplyCap - std::min(request.ReplyCap, reply.Body.size());
    if (got > room) {
      // Keep what fits and stop reading: the rest of the reply is dropped.
      reply.Body.append(state->Buffer, room);
      reply.Capped = true;
      break;
    }
    reply.Body.append(state->Buffer, got);
  }
  return reply;
}

}  // namespace brackwen
