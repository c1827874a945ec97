// WinInetFetch: one request through the WinINet functions, opening and
// closing its own three handles, returning the response body whatever the
// status and the empty ByteSet when no handle could be had.
//
// The request header block is built here (normalised caller lines, the
// defaults the caller did not give, the cookie line) and handed to
// HttpSendRequestA in one piece; the service adds its framing lines (Host,
// User-Agent, Content-Length) and, on Windows, a few of its own.
//
// Text that ends up in the request line or in one header value (the
// address, the proxy, the cookie text) must not hold a line break, and the
// caller's header block may break lines only with CRLF; otherwise the call
// fails before any handle is opened, so outside text can never add header
// lines or a second request.
//
// From the send on, a RequestGuard closes the request handle from its own
// thread past the deadline or once the stop flag is set, which ends a call
// blocked on it (WinINet's documented way to cancel a blocking call); the
// handle is then not closed a second time.
#include "http/wininet/fetch.h"

#include <string>

#include "http/text/cookies.h"
#include "http/winhttp/request_guard.h"
#include "http/text/headers.h"
#include "http/wininet/url.h"
#include "http/wininet/wininet_api.h"
#include "system/codepage.h"

namespace cr {

namespace {

const char* const kVerbs[] = {"GET",     "POST",   "HEAD",  "PUT",
                              "OPTIONS", "DELETE", "TRACE", "CONNECT"};
const char kDefaultAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr uint32_t kReadBufferSize = 1024;
constexpr int kHeaderBufferSize = 5000;
// Below this many seconds for a whole request its steps get time-outs.
constexpr int kShortRequestSeconds = 60;

bool HasByte(const Text& t, char c) {
  return t.view().find(c) != std::string_view::npos;
}

// True when `t` holds a CR or LF that is not part of a CRLF pair.
bool HasBareLineBreak(const Text& t) {
  const std::string_view s = t.view();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 >= s.size() || s[i + 1] != '\n') return true;
      ++i;
    } else if (s[i] == '\n') {
      return true;
    }
  }
  return false;
}

bool SafeToSend(const WinInetFetchArgs& args) {
  for (const Text* line : {&args.url, &args.proxy}) {
    if (HasByte(*line, '\r') || HasByte(*line, '\n')) return false;
  }
  if (args.cookies.has_value() &&
      (HasByte(*args.cookies, '\r') || HasByte(*args.cookies, '\n'))) {
    return false;
  }
  return !HasBareLineBreak(args.headers);
}

// The agent for InternetOpenA. The block's User-Agent line is sent as a
// header as well; the agent only matters where the service adds its own.
Text AgentFor(const Text& h) {
  if (FindText(h, "User-Agent:", 1, /*ignoreCase=*/true) == -1) {
    return kDefaultAgent;
  }
  Text agent = TrimBothEnds(TextBetween(h + "\r\n", "User-Agent:", "\r\n"));
  if (!agent.empty()) return agent;
  // The line is there but not in that spelling (a block that was not
  // normalised): fall back to what follows the block's first colon, cut at
  // the end of that line so no further header lines ride along.
  Text rest = TextMid(h, FindText(h, ":") + 1, TextLength(h));
  const size_t end = rest.view().find_first_of("\r\n");
  if (end != std::string_view::npos) rest = Text(rest.view().substr(0, end));
  return TrimBothEnds(rest);
}

void CompleteHeaders(Text& h, const Text& url, int method) {
  auto missing = [&h](const char* name) {
    return FindText(h, name, 1, /*ignoreCase=*/true) == -1;
  };
  if (h.empty()) h = "Accept: */*";
  if (missing("Accept:")) h += "\r\nAccept: */*";
  if (missing("Referer:")) h += "\r\nReferer: " + url;
  if (missing("Accept-Language:")) h += "\r\nAccept-Language: zh-cn";
  if (method == 1 && missing("Content-Type:")) {
    h += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
}

// Records a failure that left no response to report.
ByteSet FailedBeforeResponse(WinInetFetchArgs& args) {
  args.statusOut = 0;
  args.errorOut = HttpError::kScriptOpen;
  args.messageOut = HttpErrorMessage(args.errorOut);
  return ByteSet();
}

}  // namespace

// The fetch's view of a kept root handle.
class WinInetKeptRootAccess {
 public:
  // The kept root for a call through `api` whose agent and proxy make
  // `key`, opened by `open` when no call has opened it yet. Null when the
  // call must open a root of its own (another api, agent or proxy) or when
  // opening failed; *kept tells the two apart.
  template <typename Open>
  static HINTERNET Use(WinInetKeptRoot& root, WinInetApi& api, const Text& key, Open open,
                       bool* kept) {
    if (root.handle_ == nullptr) {
      HINTERNET handle = open();
      *kept = true;
      if (handle == nullptr) return nullptr;
      root.handle_ = handle;
      root.api_ = &api;
      root.key_ = key;
    }
    *kept = root.api_ == &api && root.key_ == key;
    return *kept ? static_cast<HINTERNET>(root.handle_) : nullptr;
  }
  static WinInetApi& OwnApi(WinInetKeptRoot& root) {
    if (!root.ownApi_) root.ownApi_ = WinInetApi::Create();
    return *root.ownApi_;
  }
  static void Close(WinInetKeptRoot& root) {
    if (root.handle_ != nullptr) {
      root.api_->InternetCloseHandle(static_cast<HINTERNET>(root.handle_));
    }
    root.handle_ = nullptr;
  }
};

WinInetKeptRoot::WinInetKeptRoot() = default;
WinInetKeptRoot::~WinInetKeptRoot() { WinInetKeptRootAccess::Close(*this); }

const char kWinInetOpenFailedUtf8[] = "创建WinInet请求失败!";
const char kWinInetNoResponseUtf8[] = "接口地址未响应!";
const char kWinInetReadFailedUtf8[] = "读取数据失败!";

ByteSet WinInetFetch(WinInetFetchArgs& args, WinInetApi& api) {
  if (!SafeToSend(args)) return FailedBeforeResponse(args);

  Text h = args.headers;
  if (args.normalizeHeaders) h = NormalizeHeaderNames(h);

  const int method = args.method >= 0 && args.method <= 7 ? args.method : 0;
  const char* verb = kVerbs[method];
  const bool secure = ToLowerCase(TextLeft(args.url, 8)) == "https://";
  const Text agent = AgentFor(h);

  Text proxy_name;
  if (!args.proxy.empty()) {
    if (args.socksProxy) {
      proxy_name = "SOCKS=" + args.proxy;
    } else if (secure) {
      proxy_name = args.proxy;
    } else {
      proxy_name = "http=" + args.proxy;
    }
  }
  auto open = [&] {
    if (proxy_name.empty()) {
      return api.InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    }
    return api.InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy_name.c_str(), "",
                             0);
  };
  bool kept = false;
  HINTERNET root = nullptr;
  if (args.keptRoot != nullptr) {
    // Agent and proxy name joined by a byte neither can hold.
    root = WinInetKeptRootAccess::Use(*args.keptRoot, api, agent + "\n" + proxy_name, open,
                                      &kept);
  }
  if (!kept) root = open();
  if (root == nullptr) return FailedBeforeResponse(args);
  // A kept root stays open for the next call.
  auto closeRoot = [&] {
    if (!kept) api.InternetCloseHandle(root);
  };

  const Text host = UrlHost(args.url, /*keepPort=*/false);
  const int port = UrlPort(args.url);
  // The port goes to the service as 16 bits; a typed port beyond that would
  // silently reach another port, so it counts as a failed connection.
  HINTERNET connect = nullptr;
  if (port >= 0 && port <= 65535) {
    connect = api.InternetConnectA(root, host.c_str(),
                                   static_cast<uint16_t>(port), nullptr,
                                   nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  }
  if (connect == nullptr) {
    closeRoot();
    return FailedBeforeResponse(args);
  }

  uint32_t flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NEED_FILE;
  if (args.cookies.has_value()) flags |= INTERNET_FLAG_NO_COOKIES;
  if (args.noRedirect) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  flags |= secure ? INTERNET_FLAG_SECURE : INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;

  const Text path = UrlPath(args.url);
  HINTERNET request = api.HttpOpenRequestA(connect, verb, path.c_str(),
                                           "HTTP/1.1", nullptr, nullptr,
                                           flags, 0);
  if (request == nullptr) {
    api.InternetCloseHandle(connect);
    closeRoot();
    return FailedBeforeResponse(args);
  }

  const uint32_t security_flags = SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                                  SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP;
  api.InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS,
                         &security_flags, sizeof(security_flags));
  // A request that may last less than a minute waits no longer than that
  // in any one step, so the deadline holds even where closing a handle
  // from another thread does not end a call blocked on it. Longer ones
  // keep the service's own time-outs.
  const int max_seconds = args.maxSeconds >= 1 ? args.maxSeconds : kDefaultRequestSeconds;
  if (max_seconds < kShortRequestSeconds) {
    const uint32_t ms = static_cast<uint32_t>(max_seconds) * 1000u;
    for (uint32_t option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                            INTERNET_OPTION_RECEIVE_TIMEOUT}) {
      api.InternetSetOptionA(request, option, &ms, sizeof(ms));
    }
  }

  if (args.completeHeaders) CompleteHeaders(h, args.url, method);
  if (args.cookies.has_value() && !args.cookies->empty()) {
    const Text& cookies = *args.cookies;
    h += FindText(cookies, "Cookie:") == -1 ? "\r\nCookie: " + cookies
                                            : "\r\n" + cookies;
  }

  RequestGuard guard(args.maxSeconds, args.stop,
                     [&api, request] { api.InternetCloseHandle(request); });
  if (method == 0) {
    api.HttpSendRequestA(request, h.c_str(), TextLength(h), nullptr, 0);
  } else {
    if (ByteLength(args.bodyBytes) == 0) args.bodyBytes = TextToBytes(args.bodyText);
    api.HttpSendRequestA(request, h.c_str(), TextLength(h),
                         args.bodyBytes.data(), ByteLength(args.bodyBytes));
  }

  const std::int64_t limit =
      args.maxBodyBytes >= 1 ? args.maxBodyBytes : kDefaultMaxBodyBytes;
  ByteSet body;
  std::string buffer(kReadBufferSize, '\0');
  args.cutShortOut = false;
  for (;;) {
    if (guard.Expired()) {
      args.cutShortOut = true;
      break;
    }
    uint32_t n = 0;
    const bool ok = api.InternetReadFile(request, buffer.data(), kReadBufferSize, &n);
    if (n == 0) {
      if (!ok) args.cutShortOut = true;
      break;
    }
    if (n > kReadBufferSize) n = kReadBufferSize;
    if (args.discardBody) continue;
    const std::int64_t room = limit - static_cast<std::int64_t>(body.size());
    if (static_cast<std::int64_t>(n) > room) {
      body.append(buffer.data(), static_cast<size_t>(room));
      args.cutShortOut = true;
      break;
    }
    body.append(buffer.data(), n);
  }
  // The queries below do not wait for the network.
  guard.Disarm();
  if (guard.Fired()) args.cutShortOut = true;

  // What the exchange came to, from the final response's status; the
  // request itself is not touched by these queries.
  uint32_t status = 0;
  uint32_t statusLength = sizeof(status);
  if (!api.HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                          &statusLength, nullptr)) {
    status = 0;
  }

  // An unfilled buffer stays 5000 spaces; the text ends at the NUL that a
  // successful query writes.
  std::string raw_headers(kHeaderBufferSize, ' ');
  uint32_t raw_length = kHeaderBufferSize;
  api.HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw_headers.data(),
                     &raw_length, nullptr);
  args.headersOut = Text(raw_headers);
  args.statusOut = static_cast<int>(status);
  args.errorOut = HttpError::kNone;
  if (status == 0) {
    args.errorOut = HttpError::kScriptNoResponse;
    args.messageOut = HttpErrorMessage(args.errorOut);
  } else if (args.cutShortOut) {
    args.errorOut = HttpError::kScriptReadFailed;
    args.messageOut = HttpErrorMessage(args.errorOut);
  } else if (TextLeft(args.headersOut, 5) == "HTTP/") {
    // "HTTP/1.1 200 OK\r\n...": the status text runs from the tenth byte to
    // the end of the first line.
    const int end = FindText(args.headersOut, "\r\n", 10);
    args.messageOut = end == -1 ? TextMid(args.headersOut, 10, TextLength(args.headersOut))
                                : TextMid(args.headersOut, 10, end - 10);
  } else {
    args.messageOut = IntToText(static_cast<int>(status));
  }

  // A request the guard ended is closed already.
  if (!guard.Fired()) api.InternetCloseHandle(request);
  api.InternetCloseHandle(connect);
  closeRoot();

  args.cookiesOut = CookiesFromHeaders(SplitText(args.headersOut, "\r\n"));
  if (args.mergeCookies && args.cookies.has_value()) {
    args.cookiesOut = MergeCookies(*args.cookies, args.cookiesOut);
  }
  return body;
}

ByteSet WinInetFetch(WinInetFetchArgs& args) {
  if (args.keptRoot != nullptr) {
    return WinInetFetch(args, WinInetKeptRootAccess::OwnApi(*args.keptRoot));
  }
  const std::unique_ptr<WinInetApi> api = WinInetApi::Create();
  return WinInetFetch(args, *api);
}

ByteSet WinInetFetch(const Text& url, int method, const Text& bodyText) {
  WinInetFetchArgs args;
  args.url = url;
  args.method = method;
  args.bodyText = bodyText;
  return WinInetFetch(args);
}

}  // namespace cr
