// The WinINet functions over libcurl, for POSIX systems.
//
// What is emulated here, and what is left to libcurl:
// - Handles: root, connection and request handles are small objects in a
//   registry, so a stale or foreign handle is refused instead of used.
//   Closing a handle also closes the handles opened under it.
// - HttpSendRequestA performs the whole exchange with one easy handle: the
//   response headers of every hop are watched, the body of the final
//   response is kept in memory and InternetReadFile hands it out. A
//   transfer that fails after the final headers arrived still counts as
//   sent; the reads then deliver what came and report the failure at the
//   end, as WinINet's streaming reads would.
// - Connections: a root handle keeps its connections open for its later
//   requests (one after another on one easy handle) until it is closed.
// - Cookies: one process-wide store (a curl share of cookie data) that
//   every request uses unless it carries INTERNET_FLAG_NO_COOKIES.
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
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/winhttp/curl_common.h"

namespace cr {

namespace {

constexpr uint32_t kDefaultTimeoutMs = 60000;
constexpr long kExchangeLimitMs = 10 * 60 * 1000;
// A response body beyond this is not a page we ask for; the transfer stops
// instead of filling memory.
constexpr size_t kMaxBodyBytes = 256u << 20;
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

struct RootHandle : Handle {
  RootHandle() : Handle(kRoot) {}
  ~RootHandle() override {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  // As with the service, a root handle keeps its connections open for its
  // later requests to the same server: they run on this one easy handle,
  // whose connection cache holds them until the root closes. A request that
  // finds it busy (another thread's) runs on an easy handle of its own.
  CURL* easy = nullptr;
  std::mutex easy_mu;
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
  std::string verb;
  std::string target;  // path and query, safe for a request line
  long http_version = CURL_HTTP_VERSION_1_1;
  uint32_t flags = 0;
  uint32_t security_flags = 0;
  Timeouts timeouts;

  // Filled by HttpSendRequestA.
  bool sent = false;
  bool response = false;         // a complete final header block arrived
  bool transfer_failed = false;  // the body stopped early
  std::string hop_headers;       // header block of the hop being received
  std::string headers;           // raw header block of the final response
  std::string body;
  size_t read_offset = 0;
  bool head_with_body = false;   // stop once the final headers are in
  bool stopped_after_head = false;
  bool body_too_large = false;
  // The time-out for a transfer in which nothing moves.
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

// The process-wide cookie store shared by every request that keeps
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
  if (r->body.size() + n > kMaxBodyBytes) {
    r->body_too_large = true;
    return 0;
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
    auto root = std::make_unique<RootHandle>();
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
    return Register(std::move(root), nullptr);
  }

  HINTERNET InternetConnectA(HINTERNET internet, const char* server,
                             uint16_t port, const char* user,
                             const char* password, uint32_t service,
                             uint32_t flags, uintptr_t context) override {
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
    auto connect = std::make_unique<ConnectHandle>();
    connect->host = server;
    connect->port = port;
    return RegisterLocked(std::move(connect), parent);
  }

  HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb,
                             const char* object, const char* version,
                             const char* referrer,
                             const char* const* accept_types, uint32_t flags,
                             uintptr_t context) override {
    std::lock_guard<std::mutex> lock(mu_);
    Handle* parent = Find(connect, Handle::kConnect);
    if (parent == nullptr) return nullptr;
    auto request = std::make_unique<RequestHandle>();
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
    request->timeouts = static_cast<RootHandle*>(parent->parent)->timeouts;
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
    RequestHandle* r;
    ConnectHandle* c;
    RootHandle* root;
    {
      std::lock_guard<std::mutex> lock(mu_);
      r = static_cast<RequestHandle*>(Find(request, Handle::kRequest));
      if (r == nullptr || r->sent) return false;
      c = static_cast<ConnectHandle*>(r->parent);
      root = static_cast<RootHandle*>(c->parent);
    }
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
    return Perform(r, *c, *root, CurlHeaderLines(std::move(lines)),
                   static_cast<const char*>(optional), optional_length);
  }

  bool InternetReadFile(HINTERNET file, void* buffer, uint32_t to_read,
                        uint32_t* read) override {
    if (read != nullptr) *read = 0;
    std::lock_guard<std::mutex> lock(mu_);
    auto* r = static_cast<RequestHandle*>(Find(file, Handle::kRequest));
    if (r == nullptr || read == nullptr || !r->response) return false;
    if (buffer == nullptr && to_read != 0) return false;
    const size_t left = r->body.size() - r->read_offset;
    if (left == 0) return !r->transfer_failed;
    const size_t n = std::min<size_t>(left, to_read);
    std::memcpy(buffer, r->body.data() + r->read_offset, n);
    r->read_offset += n;
    *read = static_cast<uint32_t>(n);
    return true;
  }

  bool HttpQueryInfoA(HINTERNET request, uint32_t info_level, void* buffer,
                      uint32_t* buffer_length, uint32_t* index) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto* r = static_cast<RequestHandle*>(Find(request, Handle::kRequest));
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
    std::lock_guard<std::mutex> lock(mu_);
    Handle* h = Find(internet);
    if (h == nullptr) return false;
    if (h->parent != nullptr) {
      auto& siblings = h->parent->children;
      siblings.erase(std::find(siblings.begin(), siblings.end(), h));
    }
    Destroy(h);
    return true;
  }

 private:
  HINTERNET Register(std::unique_ptr<Handle> h, Handle* parent) {
    std::lock_guard<std::mutex> lock(mu_);
    return RegisterLocked(std::move(h), parent);
  }

  HINTERNET RegisterLocked(std::unique_ptr<Handle> h, Handle* parent) {
    h->parent = parent;
    Handle* raw = h.release();
    if (parent != nullptr) parent->children.push_back(raw);
    live_.insert(raw);
    return reinterpret_cast<HINTERNET>(raw);
  }

  Handle* Find(HINTERNET handle) {
    auto* h = reinterpret_cast<Handle*>(handle);
    return live_.count(h) != 0 ? h : nullptr;
  }

  Handle* Find(HINTERNET handle, Handle::Kind kind) {
    Handle* h = Find(handle);
    return h != nullptr && h->kind == kind ? h : nullptr;
  }

  static Timeouts* TimeoutsOf(Handle* h) {
    if (h->kind == Handle::kRoot) return &static_cast<RootHandle*>(h)->timeouts;
    if (h->kind == Handle::kRequest) {
      return &static_cast<RequestHandle*>(h)->timeouts;
    }
    return nullptr;
  }

  void Destroy(Handle* h) {
    for (Handle* child : h->children) Destroy(child);
    live_.erase(h);
    delete h;
  }

  bool Perform(RequestHandle* r, const ConnectHandle& c,
               RootHandle& root, const std::vector<std::string>& lines,
               const char* body, uint32_t body_length);

  std::mutex mu_;  // guards the registry, not the exchange itself
  std::set<Handle*> live_;
  CookieStore cookies_;
};

bool CurlWinInetApi::Perform(RequestHandle* r, const ConnectHandle& c,
                             RootHandle& root,
                             const std::vector<std::string>& lines,
                             const char* body, uint32_t body_length) {
  const bool secure = (r->flags & INTERNET_FLAG_SECURE) != 0;
  const char* scheme = secure ? "https" : "http";
  // Port 0 is the service's default port.
  const int port = c.port != 0 ? c.port : (secure ? 443 : 80);
  std::string host = c.host;
  if (host.find(':') != std::string::npos && host.front() != '[') {
    host = "[" + host + "]";
  }
  const std::string url = std::string(scheme) + "://" + host + ":" +
                          std::to_string(port) + r->target;

  std::unique_lock<std::mutex> kept(root.easy_mu, std::try_to_lock);
  CURL* easy = nullptr;
  if (kept.owns_lock()) {
    if (root.easy == nullptr) root.easy = curl_easy_init();
    easy = root.easy;
    // Every option back to its default; the connections stay.
    if (easy != nullptr) curl_easy_reset(easy);
  } else {
    easy = curl_easy_init();
  }
  auto release = [&] {
    if (!kept.owns_lock()) curl_easy_cleanup(easy);
  };
  if (easy == nullptr) return false;
  curl_slist* header_list = HeaderListFor(lines);
  if (header_list == nullptr) {
    release();
    return false;
  }
  ApplyHttpPolicy(easy);
  if (kept.owns_lock()) {
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 0L);
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, r->http_version);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  if (!root.agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, root.agent.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION,
                   (r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(r->timeouts.connect_ms));
  r->last_activity = std::chrono::steady_clock::now();
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, r);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kExchangeLimitMs);

  ProxyChoice proxy;
  bool malformed = false;
  if (root.use_proxy &&
      SelectProxy(root.proxy_list, scheme, &proxy, &malformed)) {
    const std::string proxy_url = proxy.CurlUrl();
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, root.bypass.c_str());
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
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body_length));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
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

  const CURLcode result = curl_easy_perform(easy);
  // The root's handle keeps no pointer into this request once it is done
  // (the header list, the body, the callbacks' data), only its connections.
  if (kept.owns_lock()) curl_easy_reset(easy);
  release();
  curl_slist_free_all(header_list);

  const bool stopped_cleanly = result == CURLE_WRITE_ERROR &&
                               r->stopped_after_head && !r->body_too_large;
  if (result != CURLE_OK && !stopped_cleanly) {
    r->transfer_failed = true;
  }
  return r->response;
}

}  // namespace

WinInetApi& WinInetApi::Default() {
  static CurlWinInetApi* api = new CurlWinInetApi();
  return *api;
}

}  // namespace cr
