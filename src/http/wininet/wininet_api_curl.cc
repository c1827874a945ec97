// The WinINet functions over libcurl, for POSIX systems.
//
// What is emulated here, and what is left to libcurl:
// - Handles: root, connection and request handles are small objects in a
//   registry, so a stale or foreign handle is refused instead of used.
//   Closing a handle also closes the handles opened under it.
// - HttpSendRequestA starts the exchange on one easy handle and drives it
//   until the final response's headers are in (the headers of every hop
//   are watched); InternetReadFile drives it on as the caller reads, so a
//   body streams through a buffer of at most about a megabyte, however
//   long it is (libcurl is paused while the caller has not caught up). A
//   transfer that fails after the final headers arrived still counts as
//   sent; the reads then deliver what came and report the failure at the
//   end, as WinINet's streaming reads do.
// - Closing a request handle from another thread ends a call blocked on it
//   within one polling slice, as on the platform; the handle's state lives
//   until that call lets go of it.
// - Connections: a root handle keeps its connections open for its later
//   requests (one after another, on the cache of one multi handle) until
//   it is closed.
// - Cookies: one store per api object (a curl share of cookie data), as
//   the system keeps one per process, that every request uses unless it
//   carries INTERNET_FLAG_NO_COOKIES.
// - Redirects are followed (at most kMaxRedirects, http and https only)
//   unless INTERNET_FLAG_NO_AUTO_REDIRECT.
// - Proxies: the WinINet proxy strings "http=HOST:PORT" (http requests
//   only), "SOCKS=HOST:PORT" (SOCKS 4) and plain "HOST:PORT" (every
//   request; https through a CONNECT tunnel). Environment proxies are never
//   used.
// - INTERNET_FLAG_RELOAD: there is no cache, so every request goes to the
//   server.
// - Time-outs: WinINet's defaults are very long; here a connection attempt
//   gives up after 60 s, a transfer after 60 s in which not a byte arrived,
//   and any exchange after 10 minutes, so a silent server never hangs the
//   caller. INTERNET_OPTION_*_TIMEOUT change the first two.
// - TLS, HTTP framing, chunked bodies and proxy tunnels are libcurl's.
#include "http/wininet/wininet_api.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/winhttp/curl_common.h"

namespace cr {

namespace {

constexpr uint32_t kDefaultTimeoutMs = 60000;
constexpr long kExchangeLimitMs = 10 * 60 * 1000;
// Body bytes held for the caller at most; past it the transfer is paused
// until the caller has read them.
constexpr size_t kBufferedBodyBytes = 1u << 20;
// How long one wait for the network lasts before the handle's closing is
// looked at again.
constexpr int kPollSliceMs = 100;
constexpr uint32_t kLengthFromNul = 0xFFFFFFFFu;
constexpr uint32_t kKnownSecurityFlags =
    SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS |
    SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP;

struct Timeouts {
  uint32_t connect_ms = kDefaultTimeoutMs;
  uint32_t receive_ms = kDefaultTimeoutMs;
};

struct Handle {
  enum Kind { kRoot, kConnect, kRequest };
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  Kind kind;
  Handle* parent = nullptr;
  std::vector<Handle*> children;
};

// The connections a root handle keeps for its later requests: the cache
// of one multi handle, which each request under the root borrows while it
// runs. Only one request at a time can; one that finds it in use (another
// thread's) runs on a multi handle of its own. The pool lives until the
// root and every request that borrowed it are gone, and its connections
// close with it.
struct ConnectionPool {
  ~ConnectionPool() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  CURLM* multi = nullptr;
  std::atomic<bool> busy{false};
};

struct RootHandle : Handle {
  RootHandle() : Handle(kRoot) {}
  // As with the service, a root handle keeps its connections open for its
  // later requests to the same server until it is closed.
  std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();
  std::string agent;
  bool use_proxy = false;
  std::string proxy_list;
  std::string bypass;  // curl NOPROXY form
  Timeouts timeouts;
};

struct ConnectHandle : Handle {
  ConnectHandle() : Handle(kConnect) {}
  std::string host;
  uint16_t port = 0;
};

struct RequestHandle : Handle {
  RequestHandle() : Handle(kRequest) {}
  ~RequestHandle() override {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (borrowed) {
      pool->busy.store(false);
    } else if (multi != nullptr) {
      curl_multi_cleanup(multi);
    }
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }
  // What the request needs of its connection and root, copied when it is
  // opened, so that it never looks at a parent that may be closed.
  std::string host;
  uint16_t port = 0;
  std::string agent;
  bool use_proxy = false;
  std::string proxy_list;
  std::string bypass;
  std::string verb;
  std::string target;  // path and query, safe for a request line
  long http_version = CURL_HTTP_VERSION_1_1;
  uint32_t flags = 0;
  uint32_t security_flags = 0;
  Timeouts timeouts;

  // The transfer, from HttpSendRequestA on.
  std::shared_ptr<ConnectionPool> pool;  // the root's
  bool borrowed = false;  // `multi` is the pool's
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string body_to_send;
  bool done = false;             // libcurl finished the transfer
  CURLcode result = CURLE_OK;
  bool paused = false;           // the body callback paused the transfer
  // Set when the handle is closed; a call in progress stops on it.
  std::atomic<bool> closed{false};

  // Filled by HttpSendRequestA.
  bool sent = false;
  bool response = false;         // a complete final header block arrived
  bool transfer_failed = false;  // the body stopped early
  std::string hop_headers;       // header block of the hop being received
  std::string headers;           // raw header block of the final response
  std::string body;              // received, not yet read
  size_t read_offset = 0;
  bool head_with_body = false;   // stop once the final headers are in
  bool stopped_after_head = false;
  // The time-out for a transfer in which nothing moves.
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

// The api object's cookie store, shared by every request that keeps
// WinINet's cookie handling on.
class CookieStore {
 public:
  CookieStore() {
    EnsureCurlInitialized();
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  // Every request that used the store is gone by now (the handles are
  // declared after it), so the share and its cookies go with the api.
  ~CookieStore() {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;
  CURLSH* share() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
    static_cast<CookieStore*>(self)->mu_.lock();
  }
  static void Unlock(CURL*, curl_lock_data, void* self) {
    static_cast<CookieStore*>(self)->mu_.unlock();
  }
  CURLSH* share_ = nullptr;
  // One lock for all share data: only cookies are shared, and curl never
  // takes a second lock while holding one.
  std::recursive_mutex mu_;
};

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// The request target for an object name: a missing leading "/" supplied,
// spaces and other control bytes percent-encoded so the request line stays
// one line of three parts, and bytes of 0x80 and above (GBK path segments)
// percent-encoded as browsers send them. CR, LF (and NUL, which a C string
// cannot hold) are refused by the caller.
std::string RequestTarget(std::string_view object) {
  std::string out;
  if (object.empty() || object.front() != '/') out.push_back('/');
  out += PercentEscapeUnsafe(object);
  return out;
}

// A bypass list ("host1;host2 host3") in the comma form curl takes, or
// false when an entry cannot be a host name.
bool BypassToNoProxy(std::string_view list, std::string* out) {
  out->clear();
  for (std::string_view entry : ProxyListEntries(list)) {
    if (entry == "<local>") continue;  // plain names; none is used here
    if (!IsPlainHost(entry) || entry.find(',') != std::string_view::npos) {
      return false;
    }
    if (!out->empty()) out->push_back(',');
    out->append(entry);
  }
  return true;
}

// A header line for curl: a line whose value is empty would make curl drop
// the header, so it goes as "Name;", which curl sends as "Name:".
std::vector<std::string> CurlHeaderLines(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    size_t colon = line.find(':');
    if (line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
      line.resize(colon);
      line.push_back(';');
    }
  }
  return lines;
}

int StatusOf(std::string_view block) {
  // "HTTP/1.1 200 OK": the three digits after the first space.
  size_t space = block.find(' ');
  if (space == std::string_view::npos || block.size() < space + 4) return 0;
  int status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (block[i] < '0' || block[i] > '9') return 0;
    status = status * 10 + (block[i] - '0');
  }
  return status;
}

bool HasLocation(std::string_view block) {
  size_t pos = 0;
  while ((pos = block.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    std::string_view rest = block.substr(pos);
    if (rest.size() >= 9 &&
        curl_strnequal(rest.data(), "location:", 9)) {
      return true;
    }
  }
  return false;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<RequestHandle*>(user);
  r->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  const size_t taken = size * count;
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    r->hop_headers.clear();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  // Lines are kept with CRLF whatever the server used, as WinINet reports
  // them.
  r->hop_headers.append(line);
  r->hop_headers.append("\r\n");
  if (!line.empty()) return taken;

  const int status = StatusOf(r->hop_headers);
  const bool interim = status >= 100 && status < 200;
  const bool followed = (r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0 &&
                        IsRedirectStatus(status) &&
                        HasLocation(r->hop_headers);
  if (interim || followed) return taken;
  r->headers = r->hop_headers;
  r->response = true;
  if (r->head_with_body) {
    // A HEAD answer has no body, but curl does not know the verb; stop the
    // transfer here instead of waiting for the announced length.
    r->stopped_after_head = true;
    return 0;
  }
  return taken;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<RequestHandle*>(user);
  r->last_activity = std::chrono::steady_clock::now();
  const size_t n = size * count;
  if (r->body.size() - r->read_offset >= kBufferedBodyBytes) {
    // libcurl hands the same bytes again once the transfer goes on.
    r->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->read_offset == r->body.size()) {
    r->body.clear();
    r->read_offset = 0;
  }
  r->body.append(data, n);
  return n;
}

// Called by curl at least once a second: ends a transfer in which no byte
// went either way for the receive time-out. (curl's low-speed limit averages
// over several seconds, so a stall after a burst would last longer.)
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t,
               curl_off_t up) {
  auto* r = static_cast<RequestHandle*>(user);
  const auto now = std::chrono::steady_clock::now();
  // A paused transfer waits for the caller, not for the server.
  if (r->paused) r->last_activity = now;
  if (down != r->last_down || up != r->last_up) {
    r->last_down = down;
    r->last_up = up;
    r->last_activity = now;
  }
  return now - r->last_activity >
                 std::chrono::milliseconds(r->timeouts.receive_ms)
             ? 1
             : 0;
}

class CurlWinInetApi : public WinInetApi {
 public:
  HINTERNET InternetOpenA(const char* agent, uint32_t access_type,
                          const char* proxy, const char* bypass,
                          uint32_t flags) override {
    if (flags != 0) return nullptr;  // no asynchronous or offline modes
    auto root = std::make_shared<RootHandle>();
    if (agent != nullptr) {
      if (HasLineBreak(agent)) return nullptr;
      root->agent = agent;
    }
    if (access_type == INTERNET_OPEN_TYPE_PROXY) {
      if (proxy == nullptr || *proxy == '\0' || HasLineBreak(proxy)) {
        return nullptr;
      }
      ProxyChoice unused;
      bool malformed = false;
      SelectProxy(proxy, "http", &unused, &malformed);
      if (malformed) return nullptr;
      if (!BypassToNoProxy(bypass != nullptr ? bypass : "", &root->bypass)) {
        return nullptr;
      }
      root->use_proxy = true;
      root->proxy_list = proxy;
    } else if (access_type != INTERNET_OPEN_TYPE_DIRECT) {
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mu_);
    return RegisterLocked(std::move(root), nullptr);
  }

  HINTERNET InternetConnectA(HINTERNET internet, const char* server,
                             uint16_t port, const char* user,
                             const char* password, uint32_t service,
                             uint32_t /*flags*/, uintptr_t /*context*/) override {
    std::lock_guard<std::mutex> lock(mu_);
    Handle* parent = Find(internet, Handle::kRoot);
    if (parent == nullptr || server == nullptr ||
        service != INTERNET_SERVICE_HTTP || !IsPlainHost(server)) {
      return nullptr;
    }
    // Credentials in the address are not supported; none are passed here.
    if ((user != nullptr && *user != '\0') ||
        (password != nullptr && *password != '\0')) {
      return nullptr;
    }
    auto connect = std::make_shared<ConnectHandle>();
    connect->host = server;
    connect->port = port;
    return RegisterLocked(std::move(connect), parent);
  }

  HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb,
                             const char* object, const char* version,
                             const char* referrer,
                             const char* const* accept_types, uint32_t flags,
                             uintptr_t /*context*/) override {
    std::lock_guard<std::mutex> lock(mu_);
    Handle* parent = Find(connect, Handle::kConnect);
    if (parent == nullptr) return nullptr;
    auto request = std::make_shared<RequestHandle>();
    request->verb = verb != nullptr ? verb : "GET";
    if (!IsToken(request->verb)) return nullptr;
    const char* path = object != nullptr ? object : "/";
    if (HasLineBreak(path)) return nullptr;
    request->target = RequestTarget(path);
    if (version == nullptr || std::strcmp(version, "HTTP/1.1") == 0) {
      request->http_version = CURL_HTTP_VERSION_1_1;
    } else if (std::strcmp(version, "HTTP/1.0") == 0) {
      request->http_version = CURL_HTTP_VERSION_1_0;
    } else {
      return nullptr;
    }
    // The referrer and accept types would become header lines; the fetch
    // passes its own lines instead and leaves these null.
    if (referrer != nullptr || accept_types != nullptr) return nullptr;
    request->flags = flags;
    const auto* c = static_cast<ConnectHandle*>(parent);
    const auto* root = static_cast<RootHandle*>(parent->parent);
    request->host = c->host;
    request->port = c->port;
    request->agent = root->agent;
    request->use_proxy = root->use_proxy;
    request->proxy_list = root->proxy_list;
    request->bypass = root->bypass;
    request->timeouts = root->timeouts;
    request->pool = root->pool;
    return RegisterLocked(std::move(request), parent);
  }

  bool InternetSetOptionA(HINTERNET internet, uint32_t option,
                          const void* buffer, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    Handle* h = Find(internet);
    if (h == nullptr || buffer == nullptr || length != 4) return false;
    uint32_t value;
    std::memcpy(&value, buffer, 4);
    switch (option) {
      case INTERNET_OPTION_SECURITY_FLAGS:
        if (h->kind != Handle::kRequest) return false;
        if ((value & ~kKnownSecurityFlags) != 0) return false;
        static_cast<RequestHandle*>(h)->security_flags = value;
        return true;
      case INTERNET_OPTION_CONNECT_TIMEOUT:
      case INTERNET_OPTION_SEND_TIMEOUT:
      case INTERNET_OPTION_RECEIVE_TIMEOUT: {
        Timeouts* t = TimeoutsOf(h);
        if (t == nullptr || value == 0) return false;
        if (option == INTERNET_OPTION_CONNECT_TIMEOUT) {
          t->connect_ms = value;
        } else {
          // Sending and receiving share curl's one stall limit.
          t->receive_ms = value;
        }
        return true;
      }
      default:
        return false;
    }
  }

  bool HttpSendRequestA(HINTERNET request, const char* headers,
                        uint32_t headers_length, const void* optional,
                        uint32_t optional_length) override {
    std::shared_ptr<RequestHandle> r = FindRequest(request);
    if (r == nullptr || r->sent) return false;
    r->sent = true;
    std::string_view block;
    if (headers != nullptr) {
      block = headers_length == kLengthFromNul
                  ? std::string_view(headers)
                  : std::string_view(headers, headers_length);
    }
    std::vector<std::string> lines;
    if (!SplitHeaderBlock(block, &lines)) return false;
    if (optional == nullptr && optional_length != 0) return false;
    if (!Start(r.get(), CurlHeaderLines(std::move(lines)),
               static_cast<const char*>(optional), optional_length)) {
      return false;
    }
    Drive(r.get(), [&] { return r->response; });
    return r->response;
  }

  bool InternetReadFile(HINTERNET file, void* buffer, uint32_t to_read,
                        uint32_t* read) override {
    if (read != nullptr) *read = 0;
    std::shared_ptr<RequestHandle> r = FindRequest(file);
    if (r == nullptr || read == nullptr || !r->response) return false;
    if (buffer == nullptr && to_read != 0) return false;
    if (r->body.size() == r->read_offset && !r->done) {
      if (r->paused) {
        r->paused = false;
        // The held bytes may come back from inside this call.
        curl_easy_pause(r->easy, CURLPAUSE_CONT);
      }
      Drive(r.get(), [&] { return r->body.size() > r->read_offset; });
    }
    const size_t left = r->body.size() - r->read_offset;
    if (left == 0) {
      return r->done && !r->transfer_failed && !r->closed.load();
    }
    const size_t n = std::min<size_t>(left, to_read);
    std::memcpy(buffer, r->body.data() + r->read_offset, n);
    r->read_offset += n;
    *read = static_cast<uint32_t>(n);
    return true;
  }

  bool HttpQueryInfoA(HINTERNET request, uint32_t info_level, void* buffer,
                      uint32_t* buffer_length, uint32_t* /*index*/) override {
    std::shared_ptr<RequestHandle> r = FindRequest(request);
    if (r == nullptr || buffer_length == nullptr || !r->response) return false;
    if (info_level == (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER)) {
      if (buffer == nullptr || *buffer_length < sizeof(uint32_t)) {
        *buffer_length = sizeof(uint32_t);
        return false;
      }
      const uint32_t status = static_cast<uint32_t>(StatusOf(r->headers));
      std::memcpy(buffer, &status, sizeof status);
      *buffer_length = sizeof status;
      return true;
    }
    if (info_level != HTTP_QUERY_RAW_HEADERS_CRLF) return false;
    const size_t needed = r->headers.size() + 1;
    if (buffer == nullptr || *buffer_length < needed) {
      *buffer_length = static_cast<uint32_t>(needed);
      return false;
    }
    std::memcpy(buffer, r->headers.data(), r->headers.size());
    static_cast<char*>(buffer)[r->headers.size()] = '\0';
    *buffer_length = static_cast<uint32_t>(r->headers.size());
    return true;
  }

  bool InternetCloseHandle(HINTERNET internet) override {
    // Freed outside the lock: a transfer's end may take a moment.
    std::vector<std::shared_ptr<Handle>> doomed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Handle* h = Find(internet);
      if (h == nullptr) return false;
      if (h->parent != nullptr) {
        auto& siblings = h->parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), h));
      }
      Unregister(h, &doomed);
    }
    return true;
  }

 private:
  HINTERNET RegisterLocked(std::shared_ptr<Handle> h, Handle* parent) {
    h->parent = parent;
    Handle* raw = h.get();
    if (parent != nullptr) parent->children.push_back(raw);
    live_.emplace(raw, std::move(h));
    return reinterpret_cast<HINTERNET>(raw);
  }

  Handle* Find(HINTERNET handle) {
    auto it = live_.find(reinterpret_cast<Handle*>(handle));
    return it != live_.end() ? it->second.get() : nullptr;
  }

  Handle* Find(HINTERNET handle, Handle::Kind kind) {
    Handle* h = Find(handle);
    return h != nullptr && h->kind == kind ? h : nullptr;
  }

  // The request, kept alive for the caller's call even if another thread
  // closes it meanwhile.
  std::shared_ptr<RequestHandle> FindRequest(HINTERNET handle) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = live_.find(reinterpret_cast<Handle*>(handle));
    if (it == live_.end() || it->second->kind != Handle::kRequest) return nullptr;
    return std::static_pointer_cast<RequestHandle>(it->second);
  }

  static Timeouts* TimeoutsOf(Handle* h) {
    if (h->kind == Handle::kRoot) return &static_cast<RootHandle*>(h)->timeouts;
    if (h->kind == Handle::kRequest) {
      return &static_cast<RequestHandle*>(h)->timeouts;
    }
    return nullptr;
  }

  // Takes `h` and the handles under it out of the registry.
  void Unregister(Handle* h, std::vector<std::shared_ptr<Handle>>* doomed) {
    for (Handle* child : h->children) Unregister(child, doomed);
    h->children.clear();
    if (h->kind == Handle::kRequest) {
      static_cast<RequestHandle*>(h)->closed.store(true);
    }
    auto it = live_.find(h);
    doomed->push_back(std::move(it->second));
    live_.erase(it);
  }

  bool Start(RequestHandle* r, const std::vector<std::string>& lines,
             const char* body, uint32_t body_length);
  // Runs the transfer until `until()`, its end, or the handle's closing.
  template <typename Until>
  void Drive(RequestHandle* r, Until until);

  // Declared first: requests still open when the api goes detach from it
  // (through its lock) as they are cleaned up.
  CookieStore cookies_;
  std::mutex mu_;  // guards the registry, not the exchange itself
  std::map<Handle*, std::shared_ptr<Handle>> live_;
};

bool CurlWinInetApi::Start(RequestHandle* r, const std::vector<std::string>& lines,
                           const char* body, uint32_t body_length) {
  const bool secure = (r->flags & INTERNET_FLAG_SECURE) != 0;
  const char* scheme = secure ? "https" : "http";
  // Port 0 is the service's default port.
  const int port = r->port != 0 ? r->port : (secure ? 443 : 80);
  std::string host = r->host;
  if (host.find(':') != std::string::npos && host.front() != '[') {
    host = "[" + host + "]";
  }
  r->url = std::string(scheme) + "://" + host + ":" + std::to_string(port) + r->target;

  if (r->pool != nullptr && !r->pool->busy.exchange(true)) {
    r->borrowed = true;
    if (r->pool->multi == nullptr) r->pool->multi = curl_multi_init();
    r->multi = r->pool->multi;
  } else {
    r->multi = curl_multi_init();
  }
  r->easy = curl_easy_init();
  if (r->multi == nullptr || r->easy == nullptr) return false;
  r->header_list = HeaderListFor(lines);
  if (r->header_list == nullptr) return false;
  CURL* easy = r->easy;
  ApplyHttpPolicy(easy);
  if (r->borrowed) {
    // The connection stays in the root's pool for its next request.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 0L);
  }
  curl_easy_setopt(easy, CURLOPT_URL, r->url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, r->http_version);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r->header_list);
  if (!r->agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, r->agent.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION,
                   (r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  ApplyRedirectPolicy(easy);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(r->timeouts.connect_ms));
  r->last_activity = std::chrono::steady_clock::now();
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, r);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kExchangeLimitMs);

  ProxyChoice proxy;
  bool malformed = false;
  if (r->use_proxy && SelectProxy(r->proxy_list, scheme, &proxy, &malformed)) {
    const std::string proxy_url = proxy.CurlUrl();
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, r->bypass.c_str());
  }
  if ((r->flags & INTERNET_FLAG_NO_COOKIES) == 0 &&
      cookies_.share() != nullptr) {
    curl_easy_setopt(easy, CURLOPT_SHARE, cookies_.share());
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  } else {
    // A reset keeps the share of the root's last request; this one has
    // none.
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  }

  const bool has_body = body != nullptr;
  if (r->verb == "GET" && !has_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (r->verb == "HEAD" && !has_body) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (has_body) {
      // The caller's buffer need not outlive the send call.
      r->body_to_send.assign(body, body_length);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body_length));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r->body_to_send.data());
    }
    // A plain POST lets curl turn it into a GET on 301/302/303 as browsers
    // do; any other verb is kept on every hop.
    if (r->verb != "POST" || !has_body) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
    }
    r->head_with_body = r->verb == "HEAD";
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, r);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, r);
  return curl_multi_add_handle(r->multi, easy) == CURLM_OK;
}

template <typename Until>
void CurlWinInetApi::Drive(RequestHandle* r, Until until) {
  while (!until() && !r->done) {
    if (r->closed.load()) {
      r->transfer_failed = true;
      return;
    }
    int running = 0;
    if (curl_multi_perform(r->multi, &running) != CURLM_OK) {
      r->done = true;
      r->result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(r->multi, &queued)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == r->easy) {
        r->done = true;
        r->result = m->data.result;
      }
    }
    if (until() || r->done) break;
    curl_multi_poll(r->multi, nullptr, 0, kPollSliceMs, nullptr);
  }
  if (r->done) {
    const bool stopped_cleanly =
        r->result == CURLE_WRITE_ERROR && r->stopped_after_head;
    if (r->result != CURLE_OK && !stopped_cleanly) r->transfer_failed = true;
  }
}

}  // namespace

std::unique_ptr<WinInetApi> WinInetApi::Create() { return std::make_unique<CurlWinInetApi>(); }

}  // namespace cr
