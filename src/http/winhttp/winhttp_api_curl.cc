// The WinHTTP functions over libcurl, for POSIX systems.
//
// Handles are objects kept in a table; a handle value is the object's
// address and is checked against the table on every call, so a stale or
// foreign handle fails instead of crashing. A request keeps its connection
// and session alive through shared ownership, so handles may be closed in
// any order, as on the platform.
//
// Strings arrive as UTF-16. The host and the object name travel as UTF-8
// (the object name percent-escaped where a request line cannot carry a
// byte); header lines and credentials travel in the code page the api was
// made with (the program's), so that Text handed in by the fetch reaches the
// server byte for byte, and response headers come back through the same
// code page.
//
// The transfer itself (connect, redirects, body) is CurlTransfer's.
//
// As on the platform, closing a request handle from another thread ends a
// call blocked on it: the call returns false within one polling slice of
// the transfer, and the request is freed when that call lets go of it.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/winhttp/curl_common.h"
#include "http/winhttp/header_blocks.h"
#include "http/winhttp/winhttp_api.h"
#include "http/winhttp/winhttp_transfer_curl.h"
#include "system/codepage.h"
#include "text/bytes.h"

namespace cr {

namespace {

// ---- UTF-16 helpers --------------------------------------------------------

size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

std::u16string_view View16(const char16_t* s, Dword length,
                           Dword terminated_marker) {
  if (s == nullptr) return {};
  if (length == terminated_marker) return std::u16string_view(s, Length16(s));
  return std::u16string_view(s, length);
}

// True when every unit is below 0x80 (a loop the compiler can widen).
bool AllAscii(std::u16string_view s) {
  char16_t any = 0;
  for (char16_t c : s) any |= c;
  return any < 0x80;
}

std::string Utf8(std::u16string_view s) {
  // Host names, verbs and paths nearly always are ASCII: a unit per byte.
  if (AllAscii(s)) return std::string(s.begin(), s.end());
  std::string out;
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// PercentEscapeUnsafe of the object name's UTF-8 form; an ASCII name (as
// nearly every one is) is escaped straight from its units.
std::string EscapedTarget(std::u16string_view object) {
  if (!AllAscii(object)) return PercentEscapeUnsafe(Utf8(object));
  return PercentEscapeUnsafeAscii(object);
}

// Code pages in which every byte below 0x80 is that ASCII character on its
// own, both ways: ASCII text crosses them unit for byte without a call to
// the converters (header blocks and response headers nearly always are).
bool AsciiIsItself(unsigned cp) { return cp == kCodePageGbk || cp == kCodePageUtf8; }

// UTF-16 to bytes in code page `cp`. Code units of 0 never appear in the
// views handed in (they end the string), so the result holds no NUL.
std::string ToCodePage(std::u16string_view s, unsigned cp) {
  if (s.empty()) return std::string();
  // ASCII units are their own bytes, as in Utf8.
  if (AsciiIsItself(cp) && AllAscii(s)) return std::string(s.begin(), s.end());
  int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()),
                              nullptr, 0, nullptr, nullptr);
  if (n <= 0) return Utf8(s);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(),
                      n, nullptr, nullptr);
  return out;
}

// ASCII bytes widened to their units; false (and `out` untouched) when a
// byte is 0x80 or more.
bool WidenAscii(std::string_view bytes, std::u16string* out) {
  if (!cr::AllAscii(bytes)) return false;
  out->resize(bytes.size());
  char16_t* to = out->data();
  const unsigned char* from = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size(); ++i) to[i] = from[i];
  return true;
}

std::u16string FromCodePage(std::string_view bytes, unsigned cp) {
  if (bytes.empty()) return std::u16string();
  if (AsciiIsItself(cp)) {
    // Response header blocks nearly always are ASCII.
    std::u16string wide;
    if (WidenAscii(bytes, &wide)) return wide;
  }
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()),
                              nullptr, 0);
  if (n <= 0) {
    // Unknown code page: one unit per byte keeps the ASCII parts readable.
    return std::u16string(bytes.begin(), bytes.end());
  }
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()),
                      out.data(), n);
  return out;
}

bool HasControl(std::u16string_view s) {
  for (char16_t c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Plain loops over the units: the library's searches of UTF-16 text test
// every unit against every wanted one through calls of their own.
constexpr size_t kNone16 = std::u16string_view::npos;

template <typename Ch>
size_t FindSchemeEnd(std::basic_string_view<Ch> s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == Ch(':') && s[i + 1] == Ch('/') && s[i + 2] == Ch('/')) return i;
  }
  return kNone16;
}

// The units that end the authority of a URL and those that end its path,
// as masks over 0..63 (all of them are below 64).
constexpr std::uint64_t kEndsAuthority = (1ull << '/') | (1ull << '?') | (1ull << '#');
constexpr std::uint64_t kEndsPath = (1ull << '?') | (1ull << '#');

template <typename Ch>
bool EqualsAsciiIgnoreCase(std::basic_string_view<Ch> a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto c = static_cast<std::make_unsigned_t<Ch>>(a[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Where the parts of a URL lie, as WinHttpCrackUrl finds them: offsets and
// lengths into the URL.
struct UrlParts {
  int scheme = 0;
  std::uint16_t port = 0;
  size_t scheme_len = 0;
  size_t host_start = 0, host_len = 0;
  size_t user_start = 0, user_len = 0;
  size_t pass_start = 0, pass_len = 0;
  size_t path_start = 0, path_len = 0;
  size_t extra_start = 0, extra_len = 0;
};

// Splits `u` (UTF-16 units, or the bytes of an ASCII address) into its
// parts; false where WinHttpCrackUrl fails.
template <typename Ch>
bool SplitUrl(std::basic_string_view<Ch> u, UrlParts* parts) {
  using Unit = std::make_unsigned_t<Ch>;
  size_t sep = FindSchemeEnd(u);
  if (sep == kNone16) return false;
  std::basic_string_view<Ch> scheme = u.substr(0, sep);
  int scheme_number;
  uint16_t default_port;
  if (EqualsAsciiIgnoreCase(scheme, "http")) {
    scheme_number = kInternetSchemeHttp;
    default_port = kInternetDefaultHttpPort;
  } else if (EqualsAsciiIgnoreCase(scheme, "https")) {
    scheme_number = kInternetSchemeHttps;
    default_port = kInternetDefaultHttpsPort;
  } else {
    return false;
  }
  // One pass over the authority, which ends at the first '/', '?' or
  // '#': its last '@' ends the user information, and a ':' after that
  // starts the port.
  const size_t auth_start = sep + 3;
  size_t auth_end = u.size(), last_at = kNone16, last_colon = kNone16;
  for (size_t i = auth_start; i < u.size(); ++i) {
    const Unit ch = static_cast<Unit>(u[i]);
    if (ch < 64) {
      if (((kEndsAuthority >> ch) & 1) != 0) {
        auth_end = i;
        break;
      }
      if (ch == ':') last_colon = i;
    } else if (ch == '@') {
      last_at = i;
    }
  }

  // user[:password]@ before the host.
  size_t user_start = auth_start, user_len = 0, pass_start = auth_start, pass_len = 0;
  size_t host_start = auth_start;
  if (last_at != kNone16) {
    std::basic_string_view<Ch> info = u.substr(auth_start, last_at - auth_start);
    size_t colon = info.find(Ch(':'));
    user_len = colon == kNone16 ? info.size() : colon;
    if (colon != kNone16) {
      pass_start = auth_start + colon + 1;
      pass_len = info.size() - colon - 1;
    }
    host_start = last_at + 1;
  }
  std::basic_string_view<Ch> hostport = u.substr(host_start, auth_end - host_start);
  size_t host_len;
  std::basic_string_view<Ch> port_text;
  if (!hostport.empty() && hostport.front() == Ch('[')) {
    size_t close = hostport.find(Ch(']'));
    if (close == kNone16) return false;
    host_len = close + 1;
    std::basic_string_view<Ch> rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != Ch(':')) return false;
      port_text = rest.substr(1);
    }
  } else if (last_colon != kNone16 && last_colon >= host_start) {
    host_len = last_colon - host_start;
    port_text = hostport.substr(host_len + 1);
  } else {
    host_len = hostport.size();
  }
  if (!IsPlainHost(hostport.substr(0, host_len))) return false;
  uint16_t port = default_port;
  if (!port_text.empty()) {
    if (port_text.size() > 5) return false;
    int value = 0;
    for (Ch ch : port_text) {
      if (ch < Ch('0') || ch > Ch('9')) return false;
      value = value * 10 + (ch - Ch('0'));
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }

  size_t extra = auth_end;
  while (extra < u.size()) {
    const Unit ch = static_cast<Unit>(u[extra]);
    if (ch < 64 && ((kEndsPath >> ch) & 1) != 0) break;
    ++extra;
  }
  parts->scheme = scheme_number;
  parts->port = port;
  parts->scheme_len = sep;
  parts->host_start = host_start;
  parts->host_len = host_len;
  parts->user_start = user_start;
  parts->user_len = user_len;
  parts->pass_start = pass_start;
  parts->pass_len = pass_len;
  parts->path_start = auth_end;
  parts->path_len = extra - auth_end;
  parts->extra_start = extra;
  parts->extra_len = u.size() - extra;
  return true;
}

// Hands one component back as WinHttpCrackUrl's record asks: a pointer
// into the URL, or a copy into the caller's buffer.
bool StoreComponent(const char16_t* base, size_t start, size_t length,
                    char16_t** pointer, Dword* field) {
  if (*field == 0) return true;  // not asked for
  if (*pointer == nullptr) {
    *pointer = const_cast<char16_t*>(base + start);
    *field = static_cast<Dword>(length);
    return true;
  }
  if (*field <= length) {
    *field = static_cast<Dword>(length + 1);
    return false;
  }
  std::copy(base + start, base + start + length, *pointer);
  (*pointer)[length] = 0;
  *field = static_cast<Dword>(length);
  return true;
}

// ---- handles ---------------------------------------------------------------

struct Handle {
  enum Kind { kSession, kConnection, kRequest };
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  Kind kind;
};

struct Session : Handle {
  Session() : Handle(kSession) {}
  // Closing the session closes the connections it kept. Requests hold
  // their session alive, so no transfer uses the cache past this point.
  ~Session() override {
    if (connections != nullptr) curl_share_cleanup(connections);
  }
  // As on the platform, a session keeps the connections of its requests
  // open for its later requests to the same server. Null for a session
  // opened with kCrOpenNoKeptConnections.
  CURLSH* connections = nullptr;
  std::string proxy_list;  // empty: direct
  int resolve_ms = 0, connect_ms = 60000, send_ms = 30000, receive_ms = 30000;
};

struct Connection : Handle {
  Connection() : Handle(kConnection) {}
  std::shared_ptr<Session> session;
  std::string host;
  int port = 0;
};

struct Request : Handle {
  Request() : Handle(kRequest) {}
  std::shared_ptr<Connection> connection;
  TransferSettings settings;
  std::unique_ptr<CurlTransfer> transfer;
  // The response headers in UTF-16, made on the first query (callers ask
  // twice: for the size, then for the text).
  std::u16string wide_headers;
  bool wide_headers_made = false;
  // Set when the handle is closed; a transfer in progress stops on it.
  std::atomic<bool> closed{false};
};

// A request opened in one call (OpenPlainRequest): its transfer, not yet
// sent, and the session whose connection cache the transfer uses (none
// for a request of its own).
class PlainRequest final : public WinHttpPlainRequest {
 public:
  PlainRequest(std::shared_ptr<Session> session, TransferSettings&& settings, unsigned codePage)
      : session_(std::move(session)),
        transfer_(CancelledBy(&closed_, std::move(settings))),
        codePage_(codePage) {}

  bool Send() override {
    if (closed() || sent_) return false;
    sent_ = true;
    return transfer_.Send();
  }
  bool Receive() override { return !closed() && sent_ && transfer_.Receive(); }
  bool Available(Dword* bytes) override { return !closed() && sent_ && transfer_.Available(bytes); }
  bool Read(void* buffer, Dword toRead, Dword* bytesRead) override {
    if (closed() || !sent_ || (buffer == nullptr && toRead > 0)) return false;
    return transfer_.Read(buffer, toRead, bytesRead);
  }
  bool HeaderBytes(std::string_view* bytes) override {
    if (!Responded()) return false;
    *bytes = transfer_.raw_headers();
    return true;
  }
  bool WideHeaders(std::u16string* units) override {
    if (!Responded()) return false;
    *units = FromCodePage(transfer_.raw_headers(), codePage_);
    return true;
  }
  int Resends() override { return transfer_.resends(); }
  void Cancel() override { closed_.store(true); }

 private:
  static TransferSettings&& CancelledBy(const std::atomic<bool>* flag, TransferSettings&& s) {
    s.cancelled = flag;
    return std::move(s);
  }
  bool closed() const { return closed_.load(std::memory_order_relaxed); }
  bool Responded() const { return !closed() && transfer_.received(); }

  // Declared first, so the transfer (which may leave its connection in
  // the session's cache) ends before the session can; the flag is made
  // before the transfer that looks at it.
  const std::shared_ptr<Session> session_;
  std::atomic<bool> closed_{false};
  bool sent_ = false;
  CurlTransfer transfer_;
  const unsigned codePage_;
};

// The live handles by address. Open addressing (linear probing, deletion
// by shifting back), so that a request's three handles cost no node of
// their own and a look-up is a probe or two.
class HandleTable {
 public:
  void Insert(std::shared_ptr<Handle> handle) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(handle.get());
    while (slots_[i] != nullptr) i = Next(i);
    slots_[i] = std::move(handle);
    ++count_;
  }
  // Null when `key` is not a live handle.
  const std::shared_ptr<Handle>* Find(const void* key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(key); slots_[i] != nullptr; i = Next(i)) {
      if (slots_[i].get() == key) return &slots_[i];
    }
    return nullptr;
  }
  // Removes `key`'s entry and hands it over (null when there is none).
  std::shared_ptr<Handle> Take(const void* key) {
    if (slots_.empty()) return nullptr;
    size_t i = Home(key);
    while (slots_[i] != nullptr && slots_[i].get() != key) i = Next(i);
    if (slots_[i] == nullptr) return nullptr;
    std::shared_ptr<Handle> taken = std::move(slots_[i]);
    --count_;
    // Entries after the gap that probed past it move back into it.
    for (size_t j = Next(i); slots_[j] != nullptr; j = Next(j)) {
      const size_t home = Home(slots_[j].get());
      const bool past_gap = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (past_gap) {
        slots_[i] = std::move(slots_[j]);
        i = j;
      }
    }
    return taken;
  }

 private:
  size_t Home(const void* key) const {
    const std::uint64_t h =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> (64 - bits_));
  }
  size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
  void Grow() {
    std::vector<std::shared_ptr<Handle>> old = std::move(slots_);
    bits_ = old.empty() ? 4 : bits_ + 1;
    slots_.assign(size_t{1} << bits_, nullptr);
    count_ = 0;
    for (auto& h : old) {
      if (h != nullptr) Insert(std::move(h));
    }
  }

  std::vector<std::shared_ptr<Handle>> slots_;  // null: free
  size_t count_ = 0;
  unsigned bits_ = 0;
};

// The table's lock. Every call takes it once or twice for a probe of the
// table, nearly always with no other thread near it (only a request guard
// closing a handle from its own thread ever is), so a flag taken and given
// back with one atomic operation each costs a fraction of a mutex's calls;
// a thread that finds it taken yields until it is free.
class TableLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

class CurlWinHttpApi : public WinHttpApi {
 public:
  explicit CurlWinHttpApi(unsigned codePage) : codePage_(codePage) {}

  bool WinHttpCheckPlatform() override {
    // What libcurl was built with does not change while the process runs.
    static const bool usable = [] {
      EnsureCurlInitialized();
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      if (info == nullptr || info->protocols == nullptr) return false;
      bool http = false, https = false;
      for (const char* const* p = info->protocols; *p != nullptr; ++p) {
        if (std::strcmp(*p, "http") == 0) http = true;
        if (std::strcmp(*p, "https") == 0) https = true;
      }
      return http && https;
    }();
    return usable;
  }

  bool WinHttpCrackUrl(const char16_t* url, Dword urlLength, Dword /*flags*/,
                       WinHttpUrlComponents* c) override {
    if (url == nullptr || c == nullptr ||
        c->dwStructSize != sizeof(WinHttpUrlComponents)) {
      return false;
    }
    std::u16string_view u =
        urlLength == 0 ? std::u16string_view(url, Length16(url))
                       : std::u16string_view(url, urlLength);
    UrlParts p;
    if (!SplitUrl(u, &p)) return false;
    const char16_t* base = u.data();
    c->nScheme = p.scheme;
    c->nPort = p.port;
    return StoreComponent(base, 0, p.scheme_len, &c->lpszScheme, &c->dwSchemeLength) &&
           StoreComponent(base, p.host_start, p.host_len, &c->lpszHostName,
                          &c->dwHostNameLength) &&
           StoreComponent(base, p.user_start, p.user_len, &c->lpszUserName,
                          &c->dwUserNameLength) &&
           StoreComponent(base, p.pass_start, p.pass_len, &c->lpszPassword,
                          &c->dwPasswordLength) &&
           StoreComponent(base, p.path_start, p.path_len, &c->lpszUrlPath,
                          &c->dwUrlPathLength) &&
           StoreComponent(base, p.extra_start, p.extra_len, &c->lpszExtraInfo,
                          &c->dwExtraInfoLength);
  }

  WinHttpHandle WinHttpOpen(const char16_t* /*agent*/, Dword accessType,
                            const char16_t* proxyName,
                            const char16_t* /*proxyBypass*/, Dword flags) override {
    auto session = std::make_shared<Session>();
    if (accessType == kWinHttpAccessTypeNamedProxy) {
      std::u16string_view name = View16(proxyName, 0, 0);
      if (name.empty() || HasControl(name)) return nullptr;
      std::string list = Utf8(name);
      ProxyChoice probe;
      bool malformed = false;
      SelectProxy(list, "http", &probe, &malformed);
      if (malformed) return nullptr;
      session->proxy_list = list;
    } else if (accessType != kWinHttpAccessTypeNoProxy &&
               accessType != kWinHttpAccessTypeDefaultProxy) {
      return nullptr;
    }
    // Asynchronous use is not offered.
    if ((flags & ~kCrOpenNoKeptConnections) != 0) return nullptr;
    EnsureCurlInitialized();
    // A session that keeps nothing for later needs no cache: its requests
    // close their connections as they end.
    if ((flags & kCrOpenNoKeptConnections) != 0) return Add(session);
    session->connections = curl_share_init();
    if (session->connections == nullptr ||
        curl_share_setopt(session->connections, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) !=
            CURLSHE_OK) {
      return nullptr;
    }
    return Add(session);
  }

  bool WinHttpSetTimeouts(WinHttpHandle h, int resolveTimeout,
                          int connectTimeout, int sendTimeout,
                          int receiveTimeout) override {
    auto session = Find<Session>(h, Handle::kSession);
    if (!session) return false;
    for (int t : {resolveTimeout, connectTimeout, sendTimeout, receiveTimeout}) {
      if (t < -1) return false;
    }
    session->resolve_ms = resolveTimeout;
    session->connect_ms = connectTimeout;
    session->send_ms = sendTimeout;
    session->receive_ms = receiveTimeout;
    return true;
  }

  WinHttpHandle WinHttpConnect(WinHttpHandle h, const char16_t* serverName,
                               std::uint16_t serverPort, Dword) override {
    auto session = Find<Session>(h, Handle::kSession);
    if (!session || serverName == nullptr) return nullptr;
    std::string host = Utf8(View16(serverName, 0, 0));
    if (!IsPlainHost(host)) return nullptr;
    if (host.find(':') != std::string::npos && host.front() != '[') {
      host = "[" + host + "]";  // an IPv6 literal
    }
    auto connection = std::make_shared<Connection>();
    connection->session = session;
    connection->host = host;
    connection->port = serverPort;
    return Add(connection);
  }

  WinHttpHandle WinHttpOpenRequest(WinHttpHandle h, const char16_t* verb,
                                   const char16_t* objectName,
                                   const char16_t* /*version*/,
                                   const char16_t* /*referrer*/,
                                   const char16_t** /*acceptTypes*/,
                                   Dword flags) override {
    auto connection = Find<Connection>(h, Handle::kConnection);
    if (!connection) return nullptr;
    std::u16string_view v = verb == nullptr ? u"GET" : View16(verb, 0, 0);
    std::u16string_view object =
        objectName == nullptr ? u"/" : View16(objectName, 0, 0);
    if (v.empty() || object.empty()) return nullptr;
    for (char16_t ch : v) {
      if (ch <= 0x20 || ch >= 0x7F) return nullptr;  // a verb is one token
    }
    // Outside text reaches the request line here: a CR or LF would start a
    // header of its own.
    if (HasControl(object)) return nullptr;

    auto request = std::make_shared<Request>();
    request->connection = connection;
    TransferSettings& s = request->settings;
    s.secure = (flags & kWinHttpFlagSecure) != 0;
    s.discard_body = (flags & kCrRequestDiscardBody) != 0;
    s.verb = Utf8(v);
    s.target = EscapedTarget(object);
    return Add(request);
  }

  bool WinHttpSetCredentials(WinHttpHandle h, Dword authTargets,
                             Dword authScheme, const char16_t* userName,
                             const char16_t* password, void*) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || request->transfer || userName == nullptr ||
        authScheme != kWinHttpAuthSchemeBasic) {
      return false;
    }
    std::u16string_view user = View16(userName, 0, 0);
    std::u16string_view pass =
        password == nullptr ? std::u16string_view() : View16(password, 0, 0);
    // Basic joins the two with ':', so a ':' in the name cannot be sent.
    if (user.find(u':') != std::u16string_view::npos || HasControl(user) ||
        HasControl(pass)) {
      return false;
    }
    TransferSettings& s = request->settings;
    if (authTargets == kWinHttpAuthTargetServer) {
      s.server_auth = true;
      s.user = ToCodePage(user, codePage_);
      s.password = ToCodePage(pass, codePage_);
    } else if (authTargets == kWinHttpAuthTargetProxy) {
      s.proxy_auth = true;
      s.proxy_user = ToCodePage(user, codePage_);
      s.proxy_password = ToCodePage(pass, codePage_);
    } else {
      return false;
    }
    return true;
  }

  bool WinHttpSetOption(WinHttpHandle h, Dword option, void* buffer,
                        Dword bufferLength) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || request->transfer || buffer == nullptr ||
        bufferLength != sizeof(Dword)) {
      return false;
    }
    Dword value;
    std::memcpy(&value, buffer, sizeof(value));
    TransferSettings& s = request->settings;
    if (option == kWinHttpOptionDisableFeature) {
      if (value == 0 ||
          (value & ~(kWinHttpDisableCookies | kWinHttpDisableRedirects)) != 0) {
        return false;
      }
      if (value & kWinHttpDisableCookies) s.cookies_enabled = false;
      if (value & kWinHttpDisableRedirects) s.follow_redirects = false;
      return true;
    }
    if (option == kWinHttpOptionEnableFeature) {
      // Revocation checking: accepted; the chain is verified against the
      // system's store whatever this says.
      return value == kWinHttpEnableSslRevocation;
    }
    return false;
  }

  bool WinHttpAddRequestHeaders(WinHttpHandle h, const char16_t* headers,
                                Dword length, Dword modifiers) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || request->transfer || headers == nullptr) return false;
    if (modifiers != 0 && modifiers != kWinHttpAddreqFlagAdd) return false;
    return AddLines(request.get(), View16(headers, length, 0xFFFFFFFFu));
  }

  bool WinHttpSendRequest(WinHttpHandle h, const char16_t* headers,
                          Dword headersLength, const void* optional,
                          Dword optionalLength, Dword totalLength,
                          std::uintptr_t) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || request->transfer) return false;
    if (optionalLength > 0 && optional == nullptr) return false;
    // A body sent in later pieces is not offered.
    if (totalLength != optionalLength) return false;
    if (headers != nullptr && headersLength != 0 &&
        !AddLines(request.get(), View16(headers, headersLength, 0xFFFFFFFFu))) {
      return false;
    }
    // The settings are the transfer's from here on: every call that would
    // change them fails once the request has a transfer.
    TransferSettings& s = request->settings;
    const Connection& c = *request->connection;
    const Session& session = *c.session;
    s.host = c.host;
    s.port = c.port != 0 ? c.port
                         : (s.secure ? kInternetDefaultHttpsPort
                                     : kInternetDefaultHttpPort);
    s.body.assign(static_cast<const char*>(optional), optionalLength);
    s.proxy_list = session.proxy_list;
    s.connection_cache = session.connections;
    s.resolve_ms = session.resolve_ms;
    s.connect_ms = session.connect_ms;
    s.send_ms = session.send_ms;
    s.receive_ms = session.receive_ms;
    s.cancelled = &request->closed;
    request->transfer = std::make_unique<CurlTransfer>(std::move(s));
    return request->transfer->Send();
  }

  bool WinHttpReceiveResponse(WinHttpHandle h, void*) override {
    auto request = Find<Request>(h, Handle::kRequest);
    return request && request->transfer && request->transfer->Receive();
  }

  bool WinHttpQueryDataAvailable(WinHttpHandle h, Dword* bytes) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || !request->transfer || bytes == nullptr) return false;
    return request->transfer->Available(bytes);
  }

  bool WinHttpReadData(WinHttpHandle h, void* buffer, Dword toRead,
                       Dword* bytesRead) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || !request->transfer || bytesRead == nullptr ||
        (buffer == nullptr && toRead > 0)) {
      return false;
    }
    return request->transfer->Read(buffer, toRead, bytesRead);
  }

  bool WinHttpQueryHeaders(WinHttpHandle h, Dword infoLevel, const char16_t*,
                           void* buffer, Dword* bufferLength, Dword*) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || !request->transfer || !request->transfer->received() ||
        bufferLength == nullptr || infoLevel != kWinHttpQueryRawHeadersCrlf) {
      return false;
    }
    if (!request->wide_headers_made) {
      request->wide_headers = FromCodePage(request->transfer->raw_headers(), codePage_);
      request->wide_headers_made = true;
    }
    const std::u16string& wide = request->wide_headers;
    Dword needed = static_cast<Dword>((wide.size() + 1) * sizeof(char16_t));
    if (buffer == nullptr || *bufferLength < needed) {
      *bufferLength = needed;
      return false;
    }
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
    static_cast<char16_t*>(buffer)[wide.size()] = 0;
    *bufferLength = static_cast<Dword>(wide.size() * sizeof(char16_t));
    return true;
  }

  bool QueryHeaderBytes(WinHttpHandle h, std::string_view* bytes) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || !request->transfer || !request->transfer->received()) return false;
    *bytes = request->transfer->raw_headers();
    return true;
  }

  bool WinHttpQueryOption(WinHttpHandle h, Dword option, void* buffer,
                          Dword* bufferLength) override {
    auto request = Find<Request>(h, Handle::kRequest);
    if (!request || option != kCrOptionResends || buffer == nullptr ||
        bufferLength == nullptr || *bufferLength < sizeof(Dword)) {
      return false;
    }
    const Dword resends = request->transfer ? static_cast<Dword>(request->transfer->resends()) : 0;
    std::memcpy(buffer, &resends, sizeof resends);
    *bufferLength = sizeof resends;
    return true;
  }

  // Every wait of a transfer is a poll of at most a tenth of a second that
  // looks at the stop flag of its thread's guard (CurlTransfer::Drive).
  bool BlockedCallsLookAtStop() const override { return true; }

  PlainOpen OpenPlainRequest(const WinHttpPlainRequestArgs& a,
                             std::unique_ptr<WinHttpPlainRequest>* out) override {
    out->reset();
    std::shared_ptr<Session> session;
    if (a.session != nullptr) {
      session = Find<Session>(a.session, Handle::kSession);
      // Not this api's session: the handle calls say what becomes of it.
      if (!session) return PlainOpen::kNotOffered;
    }
    UrlParts p;
    if (!SplitUrl(a.url, &p)) return PlainOpen::kBadUrl;
    if (a.timeoutMs < -1) return PlainOpen::kNotOffered;
    // What WinHttpConnect makes of the host (which SplitUrl found plain).
    std::string host(a.url.substr(p.host_start, p.host_len));
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    // The object name as the fetch puts it together; an address without a
    // path asks for "/" (and drops its query). It holds no control
    // character: the address is printable.
    std::string_view object = "/";
    if (p.path_len >= 1) object = a.url.substr(p.path_start, p.path_len + p.extra_len);
    TransferSettings s;
    if (!a.headerBlock.empty() && !HeaderLines(a.headerBlock, &s.header_lines)) {
      return PlainOpen::kHeaders;
    }
    s.secure = p.scheme == kInternetSchemeHttps;
    s.discard_body = a.discardBody;
    s.verb = "GET";
    s.target = PercentEscapeUnsafe(object);
    s.cookies_enabled = false;
    s.host = std::move(host);
    s.port = p.port;  // the scheme's port where the address names none
    s.resolve_ms = s.connect_ms = s.send_ms = s.receive_ms = a.timeoutMs;
    if (session) {
      // As WinHttpSetTimeouts on the session would.
      session->resolve_ms = session->connect_ms = session->send_ms = session->receive_ms =
          a.timeoutMs;
      s.proxy_list = session->proxy_list;
      s.connection_cache = session->connections;
    }
    *out = std::make_unique<PlainRequest>(std::move(session), std::move(s), codePage_);
    return PlainOpen::kOpened;
  }

  bool WinHttpCloseHandle(WinHttpHandle h) override {
    std::shared_ptr<Handle> doomed;
    {
      std::lock_guard<TableLock> lock(table_lock_);
      doomed = handles_.Take(h);
    }
    if (doomed == nullptr) return false;
    if (doomed->kind == Handle::kRequest) {
      static_cast<Request*>(doomed.get())->closed.store(true);
    }
    // The transfer ends (and its connection closes) outside the lock.
    doomed.reset();
    return true;
  }

 private:
  WinHttpHandle Add(std::shared_ptr<Handle> handle) {
    std::lock_guard<TableLock> lock(table_lock_);
    WinHttpHandle key = handle.get();
    handles_.Insert(std::move(handle));
    return key;
  }

  template <typename T>
  std::shared_ptr<T> Find(WinHttpHandle h, Handle::Kind kind) {
    std::lock_guard<TableLock> lock(table_lock_);
    const std::shared_ptr<Handle>* found = handles_.Find(h);
    if (found == nullptr || (*found)->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(*found);
  }

  // The block's lines, in the code page of the api, after those the
  // request has.
  bool AddLines(Request* request, std::u16string_view block) const {
    std::shared_ptr<const std::vector<std::string>> lines;
    if (!HeaderLines(ToCodePage(block, codePage_), &lines)) return false;
    auto& all = request->settings.header_lines;
    if (all == nullptr) {
      all = std::move(lines);
    } else {
      auto joined = std::make_shared<std::vector<std::string>>(*all);
      joined->insert(joined->end(), lines->begin(), lines->end());
      all = std::move(joined);
    }
    return true;
  }

  // The lines of a request header block (SplitHeaderBlock); false when it
  // must not be sent. The fetch sends the same block with every request of
  // a run, so the thread keeps the lines of the last block it split, and
  // the requests that send it share them.
  static bool HeaderLines(std::string_view block,
                          std::shared_ptr<const std::vector<std::string>>* lines) {
    struct Split {
      std::string block;
      std::shared_ptr<const std::vector<std::string>> lines;  // null: none valid
    };
    thread_local Split last;
    if (!kKeepHeaderBlocks || last.lines == nullptr || last.block != block) {
      last.lines = nullptr;
      auto split = std::make_shared<std::vector<std::string>>();
      if (!SplitHeaderBlock(block, split.get())) return false;
      last.block.assign(block);
      last.lines = std::move(split);
    }
    *lines = last.lines;
    return true;
  }

  const unsigned codePage_;
  TableLock table_lock_;
  HandleTable handles_;
};

}  // namespace

std::unique_ptr<WinHttpApi> WinHttpApi::Create(unsigned codePage) {
  return std::make_unique<CurlWinHttpApi>(codePage);
}

}  // namespace cr
