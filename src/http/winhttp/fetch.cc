// WinHttpFetch: one request through the WinHTTP functions, from splitting
// the address to the decoded body.
//
// The call runs its steps in a fixed order and stops at the first one that
// fails, leaving a numbered message. Three endings exist: the normal one
// (pending window events are processed once, then the handles closed), the
// early return after a failed credential or option step (handles closed, no
// events), and the unsupported platform (nothing open, no events). The
// handles are always closed request, connection, session, each even when it
// was never opened, so the closing order never depends on where the call
// stopped.
//
// From the send on, a RequestGuard watches the call: past the deadline, or
// once the stop flag is set, it closes the request handle from its own
// thread, which ends whatever platform call is blocked on it. The request
// handle is then not closed a second time.
//
// The body is held once while it is read, in room taken once for the
// limit when it grows past a megabyte, and handed on by move: to bodyOut,
// or (wantBodyOut false) to the result, which a page without a NUL byte
// and without a declared character set takes over as it is. A caller that
// wants both bodyOut and the result gets one copy more.
#include "http/winhttp/fetch.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/text/cookies.h"
#include "http/text/headers.h"
#include "http/text/http_error.h"
#include "http/winhttp/charset.h"
#include "http/winhttp/header_blocks.h"
#include "http/winhttp/request_guard.h"
#include "http/winhttp/winhttp_api.h"
#include "text/bytes.h"
#include "system/codepage.h"
#include "text/text.h"

namespace cr {

namespace {

// ASCII, so their UTF-16 forms are the same in every code page.
const char16_t* const kVerbs[] = {u"GET",     u"POST",   u"HEAD",  u"PUT",
                                  u"OPTIONS", u"DELETE", u"TRACE", u"CONNECT"};

struct DefaultHeader {
  const char* probe;
  const char* line;
  bool post_only;
};

// Probes are searched ignoring case anywhere in the block; all but
// Content-Type end in ": ", so 'User-Agent:X' does not count as present.
const DefaultHeader kDefaultHeaders[] = {
    {"User-Agent: ",
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
     "Trident/5.0)\r\n",
     false},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n", false},
    {"Accept-Encoding: ", "Accept-Encoding: identity\r\n", false},
    {"Accept-Language: ", "Accept-Language: zh-cn\r\n", false},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded\r\n",
     true},
    {"Cache-Control: ", "Cache-Control: no-cache\r\n", false},
};

// Code pages in which every byte below 0x80 is that ASCII character on its
// own, in both directions: there a text of such bytes converts unit for
// byte, and the conversion functions need not be called for it.
bool AsciiIsItself(unsigned cp) { return cp == kCodePageGbk || cp == kCodePageUtf8; }

// The UTF-16 form of `text` (in `cp`), NUL-terminated, in storage aligned
// for char16_t. Its size() is the length without the terminator.
std::u16string Wide(const Text& text, unsigned cp) {
  if (AsciiIsItself(cp) && AllAscii(text.view())) {
    return std::u16string(text.view().begin(), text.view().end());
  }
  ByteSet bytes = AnsiToWide(text, cp);
  std::u16string wide(bytes.size() / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return wide;
}

// NUL-terminated UTF-16 units, held in the object itself when they fit (an
// address, its host and its path nearly always do), else on the heap.
class Units16 {
 public:
  Units16() { local_[0] = u'\0'; }
  Units16(const Units16&) = delete;
  Units16& operator=(const Units16&) = delete;
  void assign(std::u16string_view units) {
    heap_.clear();
    size_ = 0;
    append(units);
  }
  void append(std::u16string_view units) {
    if (onHeap() || size_ + units.size() >= kLocal) {
      if (!onHeap()) heap_.assign(local_, size_);
      heap_.append(units);
      size_ = heap_.size();
      return;
    }
    std::copy(units.begin(), units.end(), local_ + size_);
    size_ += units.size();
    local_[size_] = u'\0';
  }
  // Each byte (ASCII) as its own unit.
  void assignWidened(std::string_view ascii) {
    if (ascii.size() >= kLocal) {
      assign(std::u16string(ascii.begin(), ascii.end()));
      return;
    }
    heap_.clear();
    std::copy(ascii.begin(), ascii.end(), local_);
    size_ = ascii.size();
    local_[size_] = u'\0';
  }
  const char16_t* c_str() const { return onHeap() ? heap_.c_str() : local_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kLocal = 256;
  bool onHeap() const { return !heap_.empty(); }
  char16_t local_[kLocal];
  std::u16string heap_;
  size_t size_ = 0;
};

// The Text form in `cp` of `n` UTF-16 units, up to the first NUL unit.
Text Ansi(const char16_t* units, size_t n, unsigned cp) {
  if (units == nullptr || n == 0) return Text();
  if (AsciiIsItself(cp)) {
    // One pass narrows while it looks; the first unit of 0x80 or more
    // sends the whole string to the converter instead.
    std::string bytes(n, '\0');
    size_t end = 0;
    char* out = bytes.data();
    char16_t any = 0;
    for (; end < n && units[end] != u'\0'; ++end) {
      any |= units[end];
      out[end] = static_cast<char>(units[end]);
    }
    if (any < 0x80) {
      bytes.resize(end);
      return Text(std::move(bytes));
    }
  }
  return WideToAnsi(BytesFromPointer(units, static_cast<int>(n * 2)), cp);
}

// ASCII letters compare ignoring case; every other byte as itself.
bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(s[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

enum class Ending { kProcessEvents, kEarlyReturn };

}  // namespace

// The fetch's view of a kept session.
class WinHttpKeptSessionAccess {
 public:
  // The kept session's handle for a call through `api` with `proxy`,
  // opening it first when no call has. *usable is false when the call
  // must open a session of its own (another api or proxy); a null handle
  // with *usable true means the session could not be opened.
  static WinHttpHandle Use(WinHttpKeptSession& kept, WinHttpApi& api, const Text& proxy,
                           Dword access, const char16_t* proxyName, bool* usable) {
    if (kept.handle_ == nullptr) {
      kept.handle_ = api.WinHttpOpen(nullptr, access, proxyName, nullptr, 0);
      if (kept.handle_ == nullptr) {
        *usable = true;  // the failure is this call's to report
        return nullptr;
      }
      kept.api_ = &api;
      kept.proxy_ = proxy;
    }
    *usable = kept.api_ == &api && kept.proxy_ == proxy;
    return *usable ? kept.handle_ : nullptr;
  }
  // The kept session's handle for a call through `api` without a proxy,
  // when a call opened it already; null otherwise.
  static WinHttpHandle OpenFor(const WinHttpKeptSession& kept, const WinHttpApi& api) {
    return kept.handle_ != nullptr && kept.api_ == &api && kept.proxy_.empty() ? kept.handle_
                                                                               : nullptr;
  }
  static WinHttpApi& OwnApi(WinHttpKeptSession& kept, unsigned codePage) {
    if (!kept.ownApi_) kept.ownApi_ = WinHttpApi::Create(codePage);
    return *kept.ownApi_;
  }
  static void Close(WinHttpKeptSession& kept) {
    if (kept.handle_ != nullptr) kept.api_->WinHttpCloseHandle(kept.handle_);
    kept.handle_ = nullptr;
  }
};

WinHttpKeptSession::WinHttpKeptSession() = default;
WinHttpKeptSession::~WinHttpKeptSession() { WinHttpKeptSessionAccess::Close(*this); }

namespace {

class FetchCall {
 public:
  FetchCall(WinHttpFetchArgs& args, WinHttpApi& api) : a_(args), api_(api) {}

  Text Run() {
    RegexObject regex(a_.codePage);  // COM stays initialised for the whole call
    Text result;
    a_.errorOut = HttpError::kNone;
    if (!api_.WinHttpCheckPlatform()) {
      Fail(HttpError::kNoService);
    } else if (Steps(regex, &result) == Ending::kProcessEvents) {
      if (a_.processEvents) a_.processEvents();
    }
    if (guard_) {
      guard_->Disarm();
      if (guard_->Fired()) request_ = nullptr;  // the guard closed it
    }
    if (plain_) {
      if (guard_ && !guard_->Fired()) a_.resentOut = plain_->Resends();
      plain_.reset();
      return result;
    }
    if (request_ != nullptr && guard_) {
      Dword resends = 0;
      Dword size = sizeof resends;
      if (api_.WinHttpQueryOption(request_, kCrOptionResends, &resends, &size)) {
        a_.resentOut = static_cast<int>(resends);
      }
    }
    api_.WinHttpCloseHandle(request_);
    api_.WinHttpCloseHandle(connection_);
    if (!sessionKept_) api_.WinHttpCloseHandle(session_);
    return result;
  }

 private:
  Ending Fail(HttpError error) {
    a_.errorOut = error;
    a_.messageOut = HttpErrorMessage(error);
    return Ending::kProcessEvents;
  }
  Ending FailEarly(HttpError error) {
    Fail(error);
    return Ending::kEarlyReturn;
  }

  bool SetFeature(Dword option, Dword value) {
    return api_.WinHttpSetOption(request_, option, &value, sizeof(value));
  }

  Ending Steps(RegexObject& regex, Text* result) {
    Ending ending;
    if (PlainSteps(regex, result, &ending)) return ending;
    // Split the URL.
    Units16 url;
    if (AsciiIsItself(a_.codePage) && AllAscii(a_.url.view())) {
      url.assignWidened(a_.url.view());
    } else {
      url.assign(Wide(a_.url, a_.codePage));
    }
    WinHttpUrlComponents parts;
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = kWinHttpLengthAsk;
    parts.dwHostNameLength = kWinHttpLengthAsk;
    parts.dwUrlPathLength = kWinHttpLengthAsk;
    parts.dwExtraInfoLength = kWinHttpLengthAsk;
    if (!api_.WinHttpCrackUrl(url.c_str(), static_cast<Dword>(url.size()), 0,
                              &parts)) {
      return Fail(HttpError::kBadUrl);
    }
    Units16 host;
    HostForConnect(parts.lpszHostName, parts.dwHostNameLength, &host);
    bool secure = parts.nScheme == kInternetSchemeHttps;
    Units16 path;
    if (parts.dwUrlPathLength < 1 || parts.lpszUrlPath == nullptr) {
      path.assign(u"/");  // any query is dropped with the empty path
    } else {
      path.assign(std::u16string_view(parts.lpszUrlPath, parts.dwUrlPathLength));
      if (parts.lpszExtraInfo != nullptr) {
        path.append(std::u16string_view(parts.lpszExtraInfo, parts.dwExtraInfoLength));
      }
    }

    // Session, with the proxy of the request's scheme.
    Dword access = kWinHttpAccessTypeNoProxy;
    std::u16string proxy_name;
    if (!a_.proxy.empty()) {
      access = kWinHttpAccessTypeNamedProxy;
      proxy_name = Wide(secure ? a_.proxy : Text("http=") + a_.proxy, a_.codePage);
    }
    bool usable = false;
    if (a_.keptSession != nullptr) {
      session_ = WinHttpKeptSessionAccess::Use(*a_.keptSession, api_, a_.proxy, access,
                                              proxy_name.c_str(), &usable);
      sessionKept_ = usable;
    }
    // A session of this call's own carries this one request and closes with
    // it: it keeps no connection for later.
    if (!usable) {
      session_ = api_.WinHttpOpen(nullptr, access, proxy_name.c_str(), nullptr,
                                  kCrOpenNoKeptConnections);
    }
    if (session_ == nullptr) return Fail(HttpError::kSession);

    const int t = TimeoutMs();
    if (!api_.WinHttpSetTimeouts(session_, t, t, t, t)) {
      return Fail(HttpError::kTimeouts);
    }
    connection_ = api_.WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
    if (connection_ == nullptr) return Fail(HttpError::kConnection);

    const char16_t* verb =
        a_.method >= 0 && a_.method <= 7 ? kVerbs[a_.method] : kVerbs[0];
    request_ = api_.WinHttpOpenRequest(
        connection_, verb, path.c_str(), nullptr, nullptr, nullptr,
        (secure ? kWinHttpFlagSecure : 0) | (a_.discardBody ? kCrRequestDiscardBody : 0));
    if (request_ == nullptr) return Fail(HttpError::kRequest);

    // Credentials and options; a failure here returns at once.
    if (!a_.userName.empty() && !a_.password.empty() &&
        !api_.WinHttpSetCredentials(request_, kWinHttpAuthTargetServer,
                                    kWinHttpAuthSchemeBasic,
                                    Wide(a_.userName, a_.codePage).c_str(),
                                    Wide(a_.password, a_.codePage).c_str(), nullptr)) {
      return FailEarly(HttpError::kProxyCredentials);
    }
    if (!a_.proxyUser.empty() && !a_.proxyPassword.empty() &&
        !api_.WinHttpSetCredentials(request_, kWinHttpAuthTargetProxy,
                                    kWinHttpAuthSchemeBasic,
                                    Wide(a_.proxyUser, a_.codePage).c_str(),
                                    Wide(a_.proxyPassword, a_.codePage).c_str(), nullptr)) {
      return FailEarly(HttpError::kProxyCredentials);
    }
    bool cookie_option =
        a_.cookies.empty()
            ? SetFeature(kWinHttpOptionDisableFeature, kWinHttpDisableCookies)
            : SetFeature(kWinHttpOptionEnableFeature, kWinHttpEnableSslRevocation);
    if (!cookie_option) return FailEarly(HttpError::kCookies);
    if (a_.noRedirect &&
        !SetFeature(kWinHttpOptionDisableFeature, kWinHttpDisableRedirects)) {
      return FailEarly(HttpError::kRedirects);
    }

    const std::u16string& wide = HeaderBlock().wide;
    // An empty block has nothing to add; the platform would refuse it.
    if (!wide.empty()) {
      if (!api_.WinHttpAddRequestHeaders(request_, wide.c_str(),
                                         static_cast<Dword>(wide.size()),
                                         kWinHttpAddreqFlagAdd)) {
        return Fail(HttpError::kHeaders);
      }
    }

    const ByteSet text_body =
        a_.bodyBytes.empty() ? TextToBytes(a_.bodyText) : ByteSet();
    const ByteSet& body = a_.bodyBytes.empty() ? text_body : a_.bodyBytes;
    Dword body_length = static_cast<Dword>(body.size());
    WinHttpHandle request = request_;
    WinHttpApi& api = api_;
    ArmGuard([&api, request] { api.WinHttpCloseHandle(request); });
    if (!api_.WinHttpSendRequest(request_, nullptr, 0,
                                 body.empty() ? nullptr : body.data(),
                                 body_length, body_length, 0)) {
      return Fail(HttpError::kSend);
    }
    if (!api_.WinHttpReceiveResponse(request_, nullptr)) {
      return Fail(HttpError::kNoResponse);
    }
    return Response(regex, result);
  }

  // A GET with nothing of its own beyond the address, the header block and
  // the kept session (as a run's page requests are) goes out as one plain
  // request where the api offers them, with the same outcome as the calls
  // of Steps. True when it went so (*ending says how it ended).
  bool PlainSteps(RegexObject& regex, Text* result, Ending* ending) {
    const bool credentials = !a_.userName.empty() && !a_.password.empty();
    const bool proxyCredentials = !a_.proxyUser.empty() && !a_.proxyPassword.empty();
    if (a_.method != 0 || !a_.bodyText.empty() || !a_.bodyBytes.empty() || credentials ||
        proxyCredentials || !a_.proxy.empty() || !a_.cookies.empty() || a_.noRedirect ||
        !AsciiIsItself(a_.codePage) || !PrintableAscii(a_.url.view())) {
      return false;
    }
    // A kept session is taken once a call has opened it (the first call
    // opens it through the handle calls, after its address was split).
    WinHttpHandle session = nullptr;
    if (a_.keptSession != nullptr) {
      session = WinHttpKeptSessionAccess::OpenFor(*a_.keptSession, api_);
      if (session == nullptr) return false;
    }
    const MadeBlock& block = HeaderBlock();
    if (!block.ascii) return false;
    WinHttpPlainRequestArgs plain;
    plain.url = a_.url.view();
    plain.session = session;
    plain.timeoutMs = TimeoutMs();
    plain.headerBlock = block.text.view();
    plain.discardBody = a_.discardBody;
    switch (api_.OpenPlainRequest(plain, &plain_)) {
      case PlainOpen::kNotOffered:
        return false;
      case PlainOpen::kBadUrl:
        *ending = Fail(HttpError::kBadUrl);
        return true;
      case PlainOpen::kHeaders:
        *ending = Fail(HttpError::kHeaders);
        return true;
      case PlainOpen::kOpened:
        break;
    }
    WinHttpPlainRequest* request = plain_.get();
    ArmGuard([request] { request->Cancel(); });
    if (!plain_->Send()) {
      *ending = Fail(HttpError::kSend);
    } else if (!plain_->Receive()) {
      *ending = Fail(HttpError::kNoResponse);
    } else {
      *ending = Response(regex, result);
    }
    return true;
  }

  static bool PrintableAscii(std::string_view s) {
    for (char c : s) {
      if (c <= 0x20 || c >= 0x7F) return false;
    }
    return !s.empty();
  }

  // Every step's timeout: the caller's, or 30 seconds. Very large values
  // stop at the largest timeout instead of wrapping around into a negative
  // one, and no step waits longer than the whole request may take, so the
  // deadline holds even where closing a handle from another thread does
  // not end a call blocked on it.
  int TimeoutMs() const {
    long long ms = a_.timeoutSeconds >= 1 ? a_.timeoutSeconds * 1000LL : 30000;
    const int max_seconds = a_.maxSeconds >= 1 ? a_.maxSeconds : kDefaultRequestSeconds;
    ms = std::min(ms, max_seconds * 1000LL);
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
  }

  // From the send on the guard watches the request; `cancel` does what
  // closing its handle does.
  void ArmGuard(std::function<void()> cancel) {
    guard_.emplace(a_.maxSeconds, a_.stop, std::move(cancel),
                   api_.BlockedCallsLookAtStop() ? RequestGuard::StopLook::kBlockedCalls
                                                 : RequestGuard::StopLook::kWatcher);
  }

  // The response, once its headers came: the body, the header block and
  // the text.
  Ending Response(RegexObject& regex, Text* result) {
    ByteSet received = ReadBody();
    // The header query does not wait for the network.
    guard_->Disarm();
    // A call the guard ended looks like the end of the body to the
    // availability query; it is not one.
    if (guard_->Fired() && !read_failed_) ReadFailed();
    if (!ReadHeaders()) return Ending::kProcessEvents;
    // The status text does not hide a body that ended early.
    if (read_failed_) a_.messageOut = HttpErrorMessage(HttpError::kReadFailed);

    if (!a_.wantText) {
      a_.bodyOut = std::move(received);
    } else if (!a_.wantBodyOut && received.view().find('\0') == std::string_view::npos) {
      *result = DecodeResponseText(regex, BytesToText(std::move(received)), a_.processEvents);
    } else {
      a_.bodyOut = std::move(received);
      *result = DecodeResponseText(regex, a_.bodyOut, BytesToText(a_.bodyOut), a_.processEvents);
      if (!a_.wantBodyOut) a_.bodyOut = ByteSet();
    }
    return Ending::kProcessEvents;
  }

  // The request's calls, through the plain request or its handle.
  bool DataAvailable(Dword* available) {
    return plain_ ? plain_->Available(available)
                  : api_.WinHttpQueryDataAvailable(request_, available);
  }
  bool ReadData(void* into, Dword available, Dword* read) {
    return plain_ ? plain_->Read(into, available, read)
                  : api_.WinHttpReadData(request_, into, available, read);
  }
  bool HeaderBytes(std::string_view* raw) {
    return plain_ ? plain_->HeaderBytes(raw) : api_.QueryHeaderBytes(request_, raw);
  }

  // The header block of this call's arguments, as Text and in UTF-16.
  struct MadeBlock {
    bool valid = false;
    unsigned codePage = 0;
    bool complete = false, post = false, normalize = false;
    Text headers, cookies;
    Text text;
    bool ascii = false;  // the text is all ASCII
    std::u16string wide;
  };

  // The block is made of these arguments alone (and the code page it is
  // converted in), and a run sends the same block with every request, so
  // the thread keeps the last block it made and the arguments it was made
  // of.
  const MadeBlock& HeaderBlock() {
    thread_local MadeBlock last;
    const bool post = a_.method == 1;
    if (!kKeepHeaderBlocks || !last.valid || last.codePage != a_.codePage ||
        last.complete != a_.completeHeaders || last.post != post ||
        last.normalize != a_.normalizeHeaders || last.headers != a_.headers ||
        last.cookies != a_.cookies) {
      last.valid = false;
      last.text = BuildHeaderBlock();
      last.ascii = AllAscii(last.text.view());
      last.wide = Wide(last.text, a_.codePage);
      last.codePage = a_.codePage;
      last.complete = a_.completeHeaders;
      last.post = post;
      last.normalize = a_.normalizeHeaders;
      last.headers = a_.headers;
      last.cookies = a_.cookies;
      last.valid = true;
    }
    return last;
  }

  // The host as the connection is given it: its Text form in the code page
  // and back to UTF-16, up to its first NUL unit. ASCII units come back as
  // they are, so they are not converted.
  void HostForConnect(const char16_t* units, size_t n, Units16* host) const {
    if (units != nullptr && AsciiIsItself(a_.codePage)) {
      size_t end = 0;
      char16_t any = 0;
      for (; end < n && units[end] != u'\0'; ++end) any |= units[end];
      if (any < 0x80) {
        host->assign(std::u16string_view(units, end));
        return;
      }
    }
    host->assign(Wide(Ansi(units, n, a_.codePage), a_.codePage));
  }

  Text BuildHeaderBlock() {
    Text block;
    if (!a_.headers.empty()) block = a_.headers + "\r\n";
    if (a_.completeHeaders) {
      for (const DefaultHeader& h : kDefaultHeaders) {
        if (h.post_only && a_.method != 1) continue;
        if (FindText(block, h.probe, 1, true) == -1) block += h.line;
      }
    }
    if (a_.normalizeHeaders) block = NormalizeHeaderNames(block);
    // A keep-alive request line is dropped only when it ends in CRLF, so a
    // normalised block whose last line it is keeps it.
    if (FindText(block, "Connection") != -1 &&
        HeaderValue(block, "Connection") == Text("keep-alive")) {
      block = ReplaceSubtext(block, "Connection: keep-alive\r\n", "");
    }
    // A Cookie line of the caller's own wins over `cookies`.
    if (FindText(block, "Cookie:", 1, true) == -1 && !a_.cookies.empty()) {
      if (FindText(a_.cookies, "Cookie:", 1, true) == -1) {
        block += Text("\r\nCookie: ") + a_.cookies + "\r\n";
      } else {
        block += Text("\r\n") + a_.cookies + "\r\n";
      }
    }
    return block;
  }

  static constexpr size_t kSmallBody = size_t{1} << 20;
  static constexpr size_t kKeptScratch = 16 * 1024;
  static constexpr std::int64_t kLargestRoom = std::int64_t{1} << 30;

  void ReadFailed() {
    read_failed_ = true;
    a_.readFailedOut = true;
    a_.errorOut = HttpError::kReadFailed;
    a_.messageOut = HttpErrorMessage(HttpError::kReadFailed);
  }

  // The body as it arrives, bounded in size and time. A piece that fits
  // under the bound is read straight onto the body's end; a discarded body,
  // and a piece that may run past the bound, go through one scratch buffer.
  ByteSet ReadBody() {
    const std::int64_t limit =
        a_.maxBodyBytes >= 1 ? a_.maxBodyBytes : kDefaultMaxBodyBytes;
    std::string body;
    // Pieces that are discarded or may run past the bound go through a
    // scratch buffer. A run discards the body of every address, so a
    // buffer of kKeptScratch bytes on the stack takes them rather than one
    // allocated and zeroed per request (a buffer kept by the thread would
    // stay with every waiting thread of a daemon); a larger piece gets one
    // of its own.
    char kept[kKeptScratch];
    std::string own;
    for (;;) {
      if (guard_->Expired()) {
        ReadFailed();
        break;
      }
      Dword available = 0;
      if (!DataAvailable(&available) ||
          available < 1) {
        break;
      }
      const std::int64_t room = limit - static_cast<std::int64_t>(body.size());
      const bool direct = !a_.discardBody && static_cast<std::int64_t>(available) <= room;
      const size_t at = body.size();
      char* into;
      if (direct) {
        Reserve(body, at + available, limit);
        body.resize(at + available);
        into = body.data() + at;
      } else if (available <= kKeptScratch) {
        into = kept;
      } else {
        if (own.size() < available) own.resize(available);
        into = own.data();
      }
      Dword read = 0;
      if (!ReadData(into, available, &read)) {
        body.resize(at);
        ReadFailed();
        break;
      }
      if (read > available) read = available;
      if (direct) {
        body.resize(at + read);
        continue;
      }
      if (a_.discardBody) continue;
      if (static_cast<std::int64_t>(read) > room) {
        Reserve(body, body.size() + static_cast<size_t>(room), limit);
        body.append(into, static_cast<size_t>(room));
        ReadFailed();
        break;
      }
      Reserve(body, body.size() + read, limit);
      body.append(into, read);
    }
    // A body far smaller than the room taken for it gives the room back
    // (a copy of at most 16 MB), so that pages kept for a while hold no
    // address space they do not use.
    if (body.capacity() > kSmallBody && body.size() <= body.capacity() / 4 &&
        body.size() <= 16 * kSmallBody) {
      body.shrink_to_fit();
    }
    return ByteSet(std::move(body));
  }

  // Room for `need` bytes in `body`. Small bodies grow as strings do; past
  // kSmallBody the body gets room up to the limit at once, so it is never
  // copied into a larger buffer again: doubling would hold the old copy
  // and the new one together, up to three times the body for a moment.
  // Room that is not written costs address space only, no memory.
  static void Reserve(std::string& body, size_t need, std::int64_t limit) {
    if (need <= body.capacity()) return;
    if (need <= kSmallBody) {
      body.reserve(std::max(need, std::min(body.capacity() * 2, kSmallBody)));
      return;
    }
    // A limit beyond any sensible body is not taken at once.
    const size_t whole = limit <= kLargestRoom ? static_cast<size_t>(limit) : body.capacity() * 2;
    body.reserve(std::max(need, whole));
  }

  // False when the header query fails; nothing is written then.
  bool ReadHeaders() {
    // ASCII bytes are their own UTF-16 units and back in these code pages,
    // so where the platform kept the bytes the round trip gives them as
    // they are (up to a NUL, as the UTF-16 form ends at a NUL unit).
    std::string_view raw;
    // In an ASCII block every byte starts a character, so line ends are
    // found as plain bytes; otherwise they are looked for at character
    // starts only.
    bool ascii = false;
    if (AsciiIsItself(a_.codePage) && HeaderBytes(&raw) && AllAscii(raw)) {
      a_.headersOut = Text(raw);
      ascii = true;
    } else if (!QueryHeaderText()) {
      return false;
    }
    const std::string_view block = a_.headersOut.view();
    a_.statusOut = StatusLineCode(a_.headersOut);
    int end = -1;
    if (ascii) {
      const size_t at = block.find("\r\n", 9);
      if (at != std::string_view::npos) end = static_cast<int>(at) + 1;
    } else {
      end = FindText(a_.headersOut, Text("\r\n"), 10);
    }
    a_.messageOut = end == -1 ? TextMid(a_.headersOut, 10, TextLength(a_.headersOut))
                              : TextMid(a_.headersOut, 10, end - 10);
    // The lines are looked at where they lie. Only the lines that set a
    // cookie are taken out for the cookie text, which is made of those alone.
    // A line starts with "Location: " or "set-cookie:" ignoring case only
    // when its first bytes are ASCII, so a plain comparison of bytes decides.
    const std::string_view kLocation = "Location: ";
    TextArray cookieLines;
    // The first byte with its case bit set tells which, if either, a line
    // may be.
    auto look = [&](std::string_view line) {
      const char first = line.empty() ? '\0' : static_cast<char>(line.front() | 0x20);
      if (first == 's' && StartsWithIgnoringCase(line, "set-cookie:")) {
        cookieLines.Append(line);
      } else if (first == 'l' && StartsWithIgnoringCase(line, kLocation)) {
        a_.locationOut = Text(line.substr(kLocation.size()));
      }
    };
    if (ascii) {
      for (size_t from = 0; from < block.size();) {
        const size_t at = std::min(block.find("\r\n", from), block.size());
        look(block.substr(from, at - from));
        from = at + 2;
      }
    } else {
      const Text crlf("\r\n");
      SplitCursor lines(a_.headersOut, crlf);
      std::string_view line;
      while (lines.Next(line)) look(line);
    }
    a_.cookiesOut = CookiesFromHeaders(cookieLines);
    if (a_.mergeCookies && !a_.cookies.empty()) {
      Text received = a_.cookiesOut;
      a_.cookiesOut = MergeCookies(a_.cookies, received);
    }
    return true;
  }

  // The header block through the UTF-16 query, into headersOut. False when
  // the query fails; nothing is written then.
  bool QueryHeaderText() {
    if (plain_) {
      std::u16string wide;
      if (!plain_->WideHeaders(&wide)) return false;
      // As the handle query's buffer holds it: the units and a NUL.
      a_.headersOut = Ansi(wide.c_str(), wide.size() + 1, a_.codePage);
      return true;
    }
    Dword size = 0;
    Dword index = 0;
    api_.WinHttpQueryHeaders(request_, kWinHttpQueryRawHeadersCrlf, nullptr,
                             nullptr, &size, &index);
    // The second query gets the size the first one reported (passing 0
    // again would make it fail every time). The buffer is whole UTF-16
    // units, zeroed, with room for a terminator past the reported size.
    const Dword asked = size;
    std::u16string buffer(asked / 2 + 1, u'\0');
    index = 0;
    if (!api_.WinHttpQueryHeaders(request_, kWinHttpQueryRawHeadersCrlf,
                                  nullptr, buffer.data(), &size, &index)) {
      return false;
    }
    // Up to the first NUL unit of what the buffer holds; an odd last byte
    // is no unit.
    a_.headersOut = Ansi(buffer.data(), asked / 2, a_.codePage);
    return true;
  }

  WinHttpFetchArgs& a_;
  WinHttpApi& api_;
  WinHttpHandle session_ = nullptr;
  bool sessionKept_ = false;  // the caller's session: left open
  WinHttpHandle connection_ = nullptr;
  WinHttpHandle request_ = nullptr;
  // The request when it went out plainly; declared before the guard,
  // which may cancel it until it is destroyed.
  std::unique_ptr<WinHttpPlainRequest> plain_;
  std::optional<RequestGuard> guard_;
  bool read_failed_ = false;
};

}  // namespace

Text WinHttpFetch(WinHttpFetchArgs& args, WinHttpApi& api) {
  return FetchCall(args, api).Run();
}

Text WinHttpFetch(WinHttpFetchArgs& args) {
  if (args.keptSession != nullptr) {
    return WinHttpFetch(args, WinHttpKeptSessionAccess::OwnApi(*args.keptSession, args.codePage));
  }
  const std::unique_ptr<WinHttpApi> api = WinHttpApi::Create(args.codePage);
  return WinHttpFetch(args, *api);
}

Text WinHttpFetch(const Text& url) {
  WinHttpFetchArgs args;
  args.url = url;
  return WinHttpFetch(args);
}

}  // namespace cr
