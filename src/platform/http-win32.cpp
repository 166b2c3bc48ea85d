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
#include <memory>

#include "base/text.h"
#include "base/version.h"
#include "platform/http.h"
#include "platform/http_testing.h"
#include "platform/os_error.h"
#include "platform/win32.h"

#include <winhttp.h>

namespace brackwen {

namespace {

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

using steadyClock = std::chrono::steady_clock;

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

// The state of one request, shared with the status callback. The hop holds
// one share; the callback holds another from the moment the request handle
// carries the state until WinHTTP's last notification for the handle. The
// last share to go frees it, so nothing WinHTTP may still write to goes early.
struct hopState {
  hopState() { ++liveStates; }
  ~hopState() { --liveStates; }
  hopState(const hopState&) = delete;
  hopState& operator=(const hopState&) = delete;

  // Set by the callback when an operation has completed, with its error (0
  // on success) and, for a read, the bytes it put into Buffer.
  ownedHandle Done{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD Error = 0;
  DWORD Got = 0;
  // The checks a TLS handshake failed (WINHTTP_CALLBACK_STATUS_FLAG_*), as
  // WinHTTP reports them before the request's error.
  DWORD SecureFailure = 0;
  char Buffer[65536];

  std::string Body;  // the request body, read by WinHTTP while sending
  // The callback's share, let go at the handle-closing notification.
  std::shared_ptr<hopState> CallbackShare;
};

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
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) state->SecureFailure |= *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      state->Error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (state->Error == 0) state->Error = ERROR_WINHTTP_INTERNAL_ERROR;
      ::SetEvent(state->Done.Value);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      // The last notification of this request: the callback's share goes.
      std::shared_ptr<hopState> last = std::move(state->CallbackShare);
      break;
    }
    default: break;
  }
}

// The process's one session: its connection pool and TLS sessions serve every
// hop. The system's proxy settings apply. The agent names the program, so a
// proxy's CONNECT carries it too.
struct winhttpClient {
  winhttpAPI API;
  HINTERNET Session = nullptr;  // kept for the life of the process
  std::optional<error> Failure;
};

// Sets slot to the procedure called name in winhttp.dll; false with failure
// set when it cannot be had. The client is made once per process, and with it
// each procedure is looked up once.
template <typename F>
bool bindProcedure(const char* name, F& slot, std::optional<error>& failure) {
  systemProcedure procedure{winhttpLibrary, name};
  auto found = procedure.findAs<F>();
  if (!found) {
    failure = found.error();
    return false;
  }
  slot = *found;
  return true;
}

bool bindAll(winhttpAPI& a, std::optional<error>& f) {
  return bindProcedure("WinHttpOpen", a.Open, f) && bindProcedure("WinHttpSetStatusCallback", a.SetStatusCallback, f) &&
         bindProcedure("WinHttpConnect", a.Connect, f) && bindProcedure("WinHttpOpenRequest", a.OpenRequest, f) &&
         bindProcedure("WinHttpSetOption", a.SetOption, f) && bindProcedure("WinHttpSetTimeouts", a.SetTimeouts, f) &&
         bindProcedure("WinHttpAddRequestHeaders", a.AddRequestHeaders, f) &&
         bindProcedure("WinHttpSendRequest", a.SendRequest, f) &&
         bindProcedure("WinHttpReceiveResponse", a.ReceiveResponse, f) &&
         bindProcedure("WinHttpQueryHeaders", a.QueryHeaders, f) && bindProcedure("WinHttpReadData", a.ReadData, f) &&
         bindProcedure("WinHttpCloseHandle", a.CloseHandle, f);
}

// The asynchronous session, with the status callback that serves every handle
// made from it.
HINTERNET openSession(const winhttpAPI& a, std::optional<error>& failure) {
  const std::wstring agent = toWide("BrackwenMonitor/" + std::string(monitorVersion));
  HINTERNET session = a.Open(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  // Windows before 8.1 knows no automatic proxy type; the default proxy then.
  if (session == nullptr) {
    session = a.Open(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                     WINHTTP_FLAG_ASYNC);
  }
  if (session == nullptr) {
    failure = lastOSError("open a WinHTTP session");
    return nullptr;
  }
  if (a.SetStatusCallback(
          session, statusCallback,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    failure = lastOSError("set the WinHTTP status callback");
    a.CloseHandle(session);
    return nullptr;
  }
  return session;
}

const winhttpClient& client() {
  static const winhttpClient c = [] {
    winhttpClient made;
    if (bindAll(made.API, made.Failure)) made.Session = openSession(made.API, made.Failure);
    return made;
  }();
  return c;
}

// A WinHTTP handle, closed when its owner goes away. Closing a request handle
// cancels whatever is under way on it.
struct winhttpCloser {
  decltype(&::WinHttpCloseHandle) Close;
  void operator()(HINTERNET handle) const { Close(handle); }
};
using winhttpHandle = std::unique_ptr<void, winhttpCloser>;

// An open request and its state; the handle closes before the hop's share of
// the state goes.
struct openRequest {
  const winhttpAPI& API;
  std::shared_ptr<hopState> State;
  winhttpHandle Handle;

  HINTERNET handle() const { return Handle.get(); }
  DWORD_PTR context() const { return reinterpret_cast<DWORD_PTR>(State.get()); }
};

std::string hopContext(const httpRequest& request) { return (request.Post ? "Post " : "Get ") + quote(request.URL); }

// "Post|Get <URL>: <text>" with the code; WinHTTP's codes take their texts
// from winhttp.dll's message table.
error hopError(const httpRequest& request, DWORD code) { return osError(code, hopContext(request)); }

error lastHopError(const httpRequest& request) { return hopError(request, ::GetLastError()); }

// The certificate checks that failed, in words, after the error's own text:
// "... (certificate: untrusted root, wrong name)". The error keeps its code.
error withFailedChecks(error err, const hopState& state) {
  static const std::pair<DWORD, const char*> checks[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "untrusted root"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "wrong name"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation not checkable"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error"},
  };
  std::string failed;
  for (const auto& [flag, name] : checks) {
    if (state.SecureFailure & flag) failed += (failed.empty() ? "" : ", ") + std::string(name);
  }
  if (!failed.empty()) err.Message += " (certificate: " + failed + ")";
  return err;
}

DWORD millisecondsLeft(steadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// A request handle for the target's parts. They come from the caller's parse;
// WinHttpCrackUrl is never asked, since it reads the authority up to the
// first "/" and would find another host in "http://a?@b/".
result<winhttpHandle> openHandle(const winhttpClient& c, const httpRequest& request) {
  const httpTarget& target = request.Target;
  if (target.Host.empty() || target.Port < 1 || target.Port > 65535 || !target.PathAndQuery.starts_with("/")) {
    return fail(hopError(request, ERROR_WINHTTP_INVALID_URL));
  }
  std::wstring host = toWide(target.Host);
  std::wstring path = toWide(target.PathAndQuery);
  winhttpCloser closer{c.API.CloseHandle};
  // A connection handle only names the server; it is closed once the request
  // holds it, on return.
  winhttpHandle connection(c.API.Connect(c.Session, host.c_str(), static_cast<INTERNET_PORT>(target.Port), 0), closer);
  if (connection == nullptr) return fail(lastHopError(request));
  DWORD secure = target.Secure ? WINHTTP_FLAG_SECURE : 0;
  winhttpHandle handle(c.API.OpenRequest(connection.get(), request.Post ? L"POST" : L"GET", path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure),
                       closer);
  if (handle == nullptr) return fail(lastHopError(request));
  return handle;
}

// The handle with a fresh state that the status callback shares from here on.
result<openRequest> attachState(const winhttpAPI& api, winhttpHandle handle, const httpRequest& request) {
  auto state = std::make_shared<hopState>();
  if (!state->Done.valid()) return fail(lastHopError(request));
  state->CallbackShare = state;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state.get());
  if (!api.SetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    error failure = lastHopError(request);
    state->CallbackShare.reset();  // the callback never sees it
    return fail(std::move(failure));
  }
  return openRequest{api, std::move(state), std::move(handle)};
}

// No redirects followed and no cookies kept; WinHTTP's own limits set to the
// time left. Those are not the limit itself, the waits in finish are; set too
// so that a platform that does not cancel on close still ends its work soon.
// The reply's header block may be as long as the body's cap (WinHTTP's own
// limit is 64 KB), so that a long Location is read whole. A loopback target
// goes direct, never through the system's proxy.
void setOptions(const openRequest& open, const httpRequest& request, steadyClock::time_point deadline) {
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  open.API.SetOption(open.handle(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  open.API.SetOption(open.handle(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  int left = static_cast<int>(millisecondsLeft(deadline));
  open.API.SetTimeouts(open.handle(), left, left, left, left);
  DWORD headerSize = static_cast<DWORD>(std::min<std::size_t>(request.ReplyCap, 0x7FFFFFFF) + 65536);
  open.API.SetOption(open.handle(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerSize, sizeof headerSize);
  if (isLoopbackTarget(request.Target)) {
    WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    open.API.SetOption(open.handle(), WINHTTP_OPTION_PROXY, &direct, sizeof direct);
  }
}

status addHeaders(const openRequest& open, const httpRequest& request) {
  std::wstring headers;
  for (const auto& [name, value] : request.Headers) headers += toWide(name) + L": " + toWide(value) + L"\r\n";
  if (!headers.empty() &&
      !open.API.AddRequestHeaders(open.handle(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(lastHopError(request));
  }
  return {};
}

// Waits for the operation just started until deadline; its error, or a
// time-out, when it failed.
status finish(const httpRequest& request, const openRequest& open, BOOL started, steadyClock::time_point deadline) {
  if (!started) return fail(lastHopError(request));
  if (::WaitForSingleObject(open.State->Done.Value, millisecondsLeft(deadline)) != WAIT_OBJECT_0) {
    return fail(hopError(request, ERROR_WINHTTP_TIMEOUT));
  }
  if (open.State->Error != 0) return fail(withFailedChecks(hopError(request, open.State->Error), *open.State));
  return {};
}

// Sends the request with its body and waits for the reply's head.
status exchange(const openRequest& open, const httpRequest& request, steadyClock::time_point deadline) {
  // The body stays with the state, alive until the handle is closed.
  if (request.Post) open.State->Body = request.Body;
  std::string& body = open.State->Body;
  BOOL sent = open.API.SendRequest(open.handle(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                   body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data(),
                                   static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), open.context());
  if (auto done = finish(request, open, sent, deadline); !done) return done;
  return finish(request, open, open.API.ReceiveResponse(open.handle(), nullptr), deadline);
}

std::optional<std::wstring> queryHeader(const openRequest& open, DWORD what) {
  DWORD size = 0;
  open.API.QueryHeaders(open.handle(), what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!open.API.QueryHeaders(open.handle(), what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The bytes of the reply's header block as they came. WinHTTP hands headers
// over as UTF-16 made from the bytes one by one (each byte its own code unit)
// or through the ANSI code page (Wine): the first is undone byte by byte, the
// second by converting back through the same code page.
std::string headerBytes(const std::wstring& text) {
  bool byteWise = std::all_of(text.begin(), text.end(), [](wchar_t c) { return c <= 0xFF; });
  if (byteWise) return std::string(text.begin(), text.end());
  int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

// Every Location line of the header block, read once from its bytes: their
// values joined by ", " and how many there were.
void readLocations(const std::string& block, httpReply& reply) {
  std::size_t start = block.find('\n');  // the status line is no header
  while (start != std::string::npos && start < block.size()) {
    std::size_t end = block.find('\n', start + 1);
    std::string_view line(block.data() + start + 1, (end == std::string::npos ? block.size() : end) - start - 1);
    if (auto colon = line.find(':'); colon != std::string_view::npos && equalFold(line.substr(0, colon), "Location")) {
      if (reply.LocationCount++ > 0) reply.Location += ", ";
      reply.Location += trimSpace(line.substr(colon + 1));
    }
    start = end;
  }
}

// The reply's status and Location headers.
result<httpReply> readHead(const openRequest& open, const httpRequest& request) {
  httpReply reply;
  DWORD status = 0, size = sizeof status;
  if (!open.API.QueryHeaders(open.handle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(lastHopError(request));
  }
  reply.Status = static_cast<int>(status);
  if (auto block = queryHeader(open, WINHTTP_QUERY_RAW_HEADERS_CRLF)) readLocations(headerBytes(*block), reply);
  return reply;
}

// Reads the body into reply until its end or the cap (what fits is kept and
// the rest dropped); a failure or the time running out while reading is
// reply.ReadError.
void readBody(const openRequest& open, const httpRequest& request, steadyClock::time_point deadline, httpReply& reply) {
  hopState& state = *open.State;
  for (;;) {
    BOOL started = open.API.ReadData(open.handle(), state.Buffer, sizeof state.Buffer, nullptr);
    if (auto done = finish(request, open, started, deadline); !done) {
      reply.ReadError = done.error();
      return;
    }
    if (state.Got == 0) return;
    std::size_t room = request.ReplyCap - std::min(request.ReplyCap, reply.Body.size());
    if (state.Got > room) {
      reply.Body.append(state.Buffer, room);
      reply.Capped = true;
      return;
    }
    reply.Body.append(state.Buffer, state.Got);
  }
}

}  // namespace

// Windows checks certificates against its own store; a test CA cannot be
// handed to WinHTTP, so HTTPS with a test CA is tested on Linux only.
void setTestCAFileForTesting(std::string) {}

std::size_t pendingRequestsForTesting() { return liveStates.load(); }

result<httpReply> sendHTTP(const httpRequest& request) {
  auto deadline = steadyClock::now() + request.TimeLeft;
  const winhttpClient& c = client();
  if (c.Session == nullptr) return fail(wrapError(hopContext(request), *c.Failure));
  if (request.TimeLeft.count() <= 0) return fail(hopError(request, ERROR_WINHTTP_TIMEOUT));
  auto handle = openHandle(c, request);
  if (!handle) return fail(handle.error());
  auto open = attachState(c.API, std::move(*handle), request);
  if (!open) return fail(open.error());
  setOptions(*open, request, deadline);
  if (auto added = addHeaders(*open, request); !added) return fail(added.error());
  if (auto exchanged = exchange(*open, request, deadline); !exchanged) return fail(exchanged.error());
  auto reply = readHead(*open, request);
  if (reply) readBody(*open, request, deadline, *reply);
  return reply;
}

}  // namespace brackwen
