// One request's transfer over libcurl, hop by hop.
//
// The multi interface is driven by hand so that the transfer stops at the
// points where the platform's calls return: connected (send), headers
// complete (receive), body bytes buffered (query/read). Every wait is
// bounded by the request's timeouts, measured from the last byte that moved,
// so a silent server ends the wait instead of holding the thread.
//
// Each hop is a fresh easy handle. When the request's session keeps a
// connection cache, the hop's connection stays in it for the next hop or
// request of that session to the same server. Without one, a hop's
// connection closes when the hop ends, except that a redirect to the same
// server goes out on the connection that brought it: the header callback
// holds the hop (a pause) once a redirect response is complete, and if it
// is followed to the same server the hop is let finish into the thread's
// cache and the next hop takes the connection from there at once. Every
// other hop opens a fresh connection, so no request ever picks up one
// another left behind.
//
// The multi handle that drives them is the thread's own and is kept: it
// holds no connection (beyond that moment between two hops) and no name
// lookup between requests, and the transfers of one thread that are open
// together each get their own end from it.
#include "http/winhttp/winhttp_transfer_curl.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "http/winhttp/curl_common.h"
#include "http/winhttp/header_blocks.h"
#include "http/winhttp/request_guard.h"

namespace cr {

namespace {

constexpr int kPollSliceMs = 100;
// The most a single query reports as available; reads stay moderate.
constexpr size_t kMaxAvailable = 1 << 20;
// Below the sizes the allocator serves from its large bins (which first
// gathers up every small freed block), and above a usual header block.
constexpr size_t kHeaderBlockRoom = 512;

// The status number after the version of a status line ("HTTP/1.1 200
// OK"): blanks skipped, digits read up to the first other byte; 0 when
// there are none.
long StatusNumber(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  long status = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), status).ec != std::errc()) return 0;
  return status;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when the name before the line's first ':' (spaces and tabs around
// it trimmed) is `lower`, ignoring the case of ASCII letters.
bool IsHeaderNamed(std::string_view line, std::string_view lower) {
  std::string_view name = Trim(line.substr(0, line.find(':')));
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != lower[i]) return false;
  }
  return true;
}

std::string HeaderName(const std::string& line) {
  size_t colon = line.find(':');
  return Lower(Trim(std::string_view(line).substr(0, colon)));
}

// The lines are shared, so the ones kept go into a list of their own.
void DropHeaders(std::shared_ptr<const std::vector<std::string>>* lines,
                 std::initializer_list<const char*> names) {
  if (*lines == nullptr) return;
  auto kept = std::make_shared<std::vector<std::string>>();
  for (const std::string& line : **lines) {
    const std::string n = HeaderName(line);
    bool drop = false;
    for (const char* name : names) drop = drop || n == name;
    if (!drop) kept->push_back(line);
  }
  *lines = std::move(kept);
}

std::string Origin(bool secure, const std::string& host, int port) {
  return std::string(secure ? "https://" : "http://") + Lower(host) + ":" +
         std::to_string(port);
}

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::string();
  }
  std::string out(value);
  curl_free(value);
  return out;
}

// "http://host:port/" or "https://host:port/", the address a hop is
// opened with (its target is set apart); libcurl keeps its own copy, so a
// short one is made on the stack.
class HopOrigin {
 public:
  HopOrigin(bool secure, std::string_view host, int port) {
    const std::string_view scheme = secure ? "https://" : "http://";
    char digits[12];
    const std::string_view number(digits, static_cast<size_t>(
        std::to_chars(digits, digits + sizeof digits, port).ptr - digits));
    const size_t size = scheme.size() + host.size() + 1 + number.size() + 1;
    char* out = local_;
    if (size >= sizeof local_) {
      long_.resize(size);
      out = long_.data();
    }
    for (std::string_view piece : {scheme, host, std::string_view(":"), number,
                                   std::string_view("/")}) {
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
    *out = '\0';
  }
  const char* c_str() const { return long_.empty() ? local_ : long_.c_str(); }

 private:
  char local_[96];
  std::string long_;
};

// The thread's driver of transfers, and the easy handle its last finished
// transfer left. Making either one per request costs more than the rest of
// the set-up. Neither holds anything of a request between requests: every
// connection closes with its transfer (or lives in its session's cache),
// name lookups are not cached, and a handle is parked with its options
// reset, its cookies erased and no share attached.
struct ThreadDriver {
  CURLM* multi = nullptr;
  CURL* spare = nullptr;
  ~ThreadDriver() {
    if (spare != nullptr) curl_easy_cleanup(spare);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

ThreadDriver& ThisThreadsDriver() {
  thread_local ThreadDriver driver;
  return driver;
}

CURLM* ThreadMulti() {
  ThreadDriver& driver = ThisThreadsDriver();
  if (driver.multi == nullptr) driver.multi = curl_multi_init();
  return driver.multi;
}

// An easy handle for the next hop: the parked one, or a new one.
CURL* TakeEasy() {
  ThreadDriver& driver = ThisThreadsDriver();
  CURL* easy = driver.spare;
  driver.spare = nullptr;
  return easy != nullptr ? easy : curl_easy_init();
}

// Ends a hop's easy handle, already out of `multi`. A handle whose transfer
// ran to its end on the thread that drives `multi` is kept for the next hop
// there; any other (a transfer cut off, a handle closed from another
// thread) is cleaned up, since what state it was left in is not known.
void DropEasy(CURL* easy, CURLM* multi, bool finished) {
  ThreadDriver& driver = ThisThreadsDriver();
  if (!finished || multi == nullptr || driver.multi != multi || driver.spare != nullptr) {
    curl_easy_cleanup(easy);
    return;
  }
  // The cookie store and the share outlive a reset; the next request on
  // this handle may belong to another session.
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  curl_easy_reset(easy);
  driver.spare = easy;
}

// The header list for `lines`. libcurl only reads the list, and the
// requests of a run send the same lines one after the other (most often
// the very list the thread split last), so the thread keeps the last list
// it made; each transfer holds on to the one it uses.
std::shared_ptr<curl_slist> TransferHeaderList(
    const std::shared_ptr<const std::vector<std::string>>& lines) {
  struct Made {
    std::shared_ptr<const std::vector<std::string>> lines;
    std::shared_ptr<curl_slist> list;
  };
  thread_local Made last;
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& wanted = lines != nullptr ? *lines : kNone;
  if (kKeepHeaderBlocks && last.list != nullptr &&
      (last.lines == lines || (last.lines != nullptr && *last.lines == wanted))) {
    return last.list;
  }
  curl_slist* made = HeaderListFor(wanted);
  if (made == nullptr) return nullptr;
  last.list = std::shared_ptr<curl_slist>(made, &curl_slist_free_all);
  last.lines = lines != nullptr ? lines : std::make_shared<const std::vector<std::string>>();
  return last.list;
}

}  // namespace

CurlTransfer::CurlTransfer(TransferSettings&& settings)
    : s_(std::move(settings)),
      first_secure_(s_.secure),
      first_host_(s_.host),
      first_port_(s_.port) {}

CurlTransfer::~CurlTransfer() { EndHop(); }

bool CurlTransfer::StartHop() {
  EnsureCurlInitialized();
  connected_ = headers_done_ = transfer_done_ = false;
  held_ = redelivery_ = false;
  sends_ = 0;
  result_ = CURLE_OK;
  status_ = 0;
  hop_headers_.clear();
  // Room for a usual header block, so that its lines do not regrow it.
  hop_headers_.reserve(kHeaderBlockRoom);
  location_.clear();
  uploaded_ = 0;
  body_.clear();
  body_pos_ = 0;
  discarded_ = 0;

  multi_ = ThreadMulti();
  easy_ = TakeEasy();
  if (multi_ == nullptr || easy_ == nullptr) return false;
  // Every hop's address is "http://" or "https://" written here, and
  // redirects are followed here, not by libcurl.
  ApplyHttpPolicy(easy_, SchemeCheck::kByCaller);
  if (s_.connection_cache != nullptr) {
    // The connection stays in the session's cache after the hop instead
    // of closing with it.
    curl_easy_setopt(easy_, CURLOPT_SHARE, s_.connection_cache);
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 0L);
  } else if (take_parked_) {
    // The connection the last hop left in the thread's cache.
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 0L);
  }
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_DNS_CACHE_TIMEOUT, 0L);

  const HopOrigin origin(s_.secure, s_.host, s_.port);
  curl_easy_setopt(easy_, CURLOPT_URL, origin.c_str());

  const std::string* target = &s_.target;
  std::string absolute;
  if (!s_.proxy_list.empty()) {
    ProxyChoice proxy;
    bool malformed = false;
    if (SelectProxy(s_.proxy_list, s_.secure ? "https" : "http", &proxy,
                    &malformed)) {
      curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.CurlUrl().c_str());
      curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
      if (proxy.type == "http" && !s_.secure) {
        // A plain proxy is asked for the whole address.
        bool default_port = s_.port == 80;
        absolute = "http://" + s_.host +
                   (default_port ? "" : ":" + std::to_string(s_.port)) + s_.target;
        target = &absolute;
      }
      if (s_.proxy_auth) {
        curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, s_.proxy_user.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, s_.proxy_password.c_str());
      }
    } else if (malformed) {
      return false;
    }
  }
  curl_easy_setopt(easy_, CURLOPT_REQUEST_TARGET, target->c_str());

  if (s_.verb == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else {
    // GET is libcurl's own verb for a request without a body.
    if (s_.verb != "GET" || !s_.body.empty()) {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, s_.verb.c_str());
    }
    if (!s_.body.empty() || s_.verb == "POST") {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(s_.body.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, s_.body.data());
    }
  }

  header_list_ = TransferHeaderList(s_.header_lines);
  if (header_list_ == nullptr) return false;
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_.get());

  if (s_.server_auth) {
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(easy_, CURLOPT_USERNAME, s_.user.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, s_.password.c_str());
  }
  if (s_.cookies_enabled) {
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
    size_t pos = 0;
    while (pos < cookie_jar_.size()) {
      size_t end = cookie_jar_.find('\n', pos);
      std::string line = cookie_jar_.substr(pos, end - pos);
      curl_easy_setopt(easy_, CURLOPT_COOKIELIST, line.c_str());
      if (end == std::string::npos) break;
      pos = end + 1;
    }
  }

  long connect_ms = std::max(0, s_.resolve_ms) + std::max(0, s_.connect_ms);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);

  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlTransfer::OnPrereq);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  if (!s_.body.empty()) {
    // Only an upload needs telling apart from silence; the callback costs
    // a little on every pass of the transfer loop.
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::OnProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  }

  return curl_multi_add_handle(multi_, easy_) == CURLM_OK;
}

void CurlTransfer::EndHop() {
  if (easy_ != nullptr && s_.cookies_enabled) {
    curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
      cookie_jar_.clear();
      for (curl_slist* c = cookies; c != nullptr; c = c->next) {
        if (!cookie_jar_.empty()) cookie_jar_ += '\n';
        cookie_jar_ += c->data;
      }
      curl_slist_free_all(cookies);
    }
  }
  if (multi_ != nullptr && easy_ != nullptr) {
    curl_multi_remove_handle(multi_, easy_);
  }
  if (easy_ != nullptr) {
    DropEasy(easy_, multi_, transfer_done_ && result_ == CURLE_OK && !held_);
  }
  easy_ = nullptr;
  multi_ = nullptr;
  header_list_.reset();
}

bool CurlTransfer::Step() {
  int running = 0;
  if (curl_multi_perform(multi_, &running) != CURLM_OK) {
    transfer_done_ = true;
    result_ = CURLE_FAILED_INIT;
    return false;
  }
  int queued = 0;
  // Other requests of this thread share the driver; each end goes to the
  // transfer it belongs to.
  while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
    CurlTransfer* owner = nullptr;
    if (m->msg != CURLMSG_DONE ||
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &owner) != CURLE_OK ||
        owner == nullptr) {
      continue;
    }
    owner->transfer_done_ = true;
    owner->result_ = m->data.result;
  }
  return true;
}

void CurlTransfer::Release() {
  if (!held_) return;
  held_ = false;
  redelivery_ = true;  // the held header line comes again
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

template <typename Pred>
bool CurlTransfer::Drive(Pred done, int idle_ms, bool wait_first) {
  // The idle time counts from the first pass: a wait that is over before
  // it starts (the bytes asked for are here) reads no clock.
  bool timed = false;
  moved_ = false;
  stepped_last_ = false;
  for (;;) {
    if (done()) return true;
    if (transfer_done_ || multi_ == nullptr) return false;
    // A closed handle is noticed within one polling slice.
    if (s_.cancelled != nullptr && s_.cancelled->load()) return false;
    if (wait_first) {
      wait_first = false;
    } else {
      if (!Step()) return done();
      if (done()) {
        stepped_last_ = true;
        return true;
      }
      if (transfer_done_) return false;
    }
    int wait = kPollSliceMs;
    const Clock::time_point now = Clock::now();
    // The callbacks only note that bytes moved; the clock is read here,
    // once a pass.
    if (moved_ || !timed) {
      moved_ = false;
      timed = true;
      last_progress_ = now;
    }
    // So is a stop: the request's guard, told of it, closes the handle;
    // and its watcher starts once the request has lasted a while.
    BlockedCallWoke(now);
    if (idle_ms > 0) {
      auto idle =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress_).count();
      if (idle >= idle_ms) return false;
      wait = static_cast<int>(std::min<long long>(wait, idle_ms - idle));
    }
    curl_multi_poll(multi_, nullptr, 0, wait, nullptr);
  }
}

bool CurlTransfer::Send() {
  if (sent_) return false;
  sent_ = true;
  if (!StartHop()) return false;
  int bound = std::max(0, s_.resolve_ms) + std::max(0, s_.connect_ms) +
              std::max(0, s_.send_ms);
  return Drive([this] { return connected_; }, bound);
}

bool CurlTransfer::Receive() {
  if (!sent_ || received_ || easy_ == nullptr || !connected_) return false;
  // The send ended on a step that sent the request: the answer is waited
  // for at once.
  bool wait_first = stepped_last_;
  for (;;) {
    if (!Drive([this] { return headers_done_; }, s_.receive_ms, wait_first)) return false;
    wait_first = false;
    bool follow = false;
    if (!NextHop(&follow)) return false;
    if (!follow) break;
    int bound = std::max(0, s_.resolve_ms) + std::max(0, s_.connect_ms) +
                std::max(0, s_.send_ms);
    if (!Drive([this] { return connected_; }, bound)) return false;
  }
  raw_headers_ = std::move(hop_headers_);
  hop_headers_.clear();
  received_ = true;
  return true;
}

bool CurlTransfer::NextHop(bool* follow) {
  *follow = false;
  if (!s_.follow_redirects || !IsRedirectStatus(status_) || location_.empty()) {
    Release();
    return true;
  }
  if (++hops_ > kMaxRedirects) return false;

  CURLU* u = curl_url();
  if (u == nullptr) return false;
  std::string base = std::string(s_.secure ? "https://" : "http://") + s_.host +
                     ":" + std::to_string(s_.port) + s_.target;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, HopOrigin(s_.secure, s_.host, s_.port).c_str(), 0) !=
          CURLUE_OK) {
    curl_url_cleanup(u);
    return false;
  }
  std::string location = PercentEscapeUnsafe(location_);
  bool ok = curl_url_set(u, CURLUPART_URL, location.c_str(),
                         CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  std::string scheme = ok ? Lower(UrlPart(u, CURLUPART_SCHEME)) : "";
  std::string host = UrlPart(u, CURLUPART_HOST);
  std::string port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::string path = UrlPart(u, CURLUPART_PATH);
  std::string query = UrlPart(u, CURLUPART_QUERY);
  curl_url_cleanup(u);
  // Only web addresses are followed: a file: or ftp: target is refused.
  if (!ok || (scheme != "http" && scheme != "https") || host.empty()) {
    return false;
  }
  bool secure = scheme == "https";
  // Leaving HTTPS for plain HTTP is not followed; the redirect response is
  // what the caller gets.
  if (s_.secure && !secure) {
    Release();
    return true;
  }

  int port_number = std::atoi(port.c_str());
  if (port_number < 1 || port_number > 65535) return false;
  if (path.empty()) path = "/";

  bool to_get = (status_ == 303 && s_.verb != "HEAD") ||
                ((status_ == 301 || status_ == 302) && s_.verb == "POST");
  if (to_get) {
    s_.verb = "GET";
    s_.body.clear();
    DropHeaders(&s_.header_lines, {"content-length", "transfer-encoding"});
  }
  const std::string next_origin = Origin(secure, host, port_number);
  const bool same_server = next_origin == Origin(s_.secure, s_.host, s_.port);
  if (next_origin != Origin(first_secure_, first_host_, first_port_)) {
    // Credentials and cookies the caller meant for the first server stay
    // with it.
    s_.server_auth = false;
    DropHeaders(&s_.header_lines, {"authorization", "cookie", "host"});
  }
  s_.secure = secure;
  s_.host = host;
  s_.port = port_number;
  s_.target = path + (query.empty() ? "" : "?" + query);

  bool parked = false;
  if (held_ && same_server) {
    // The held hop may end now and leave its connection in the thread's
    // cache; it ends at once when its body is all here, as a redirect's
    // short body nearly always is. Otherwise the connection closes below.
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 0L);
    Release();
    Step();
    parked = transfer_done_ && result_ == CURLE_OK;
  }
  EndHop();
  take_parked_ = parked;
  const bool started = StartHop();
  take_parked_ = false;
  if (!started) return false;
  // The new hop takes the connection before anything else runs.
  if (parked) Step();
  *follow = true;
  return true;
}

bool CurlTransfer::Available(std::uint32_t* n) {
  if (!received_) return false;
  Drive([this] { return Unread() > 0; }, s_.receive_ms);
  const size_t unread = Unread();
  if (unread > 0) {
    *n = static_cast<std::uint32_t>(std::min(unread, kMaxAvailable));
    return true;
  }
  if (transfer_done_ && result_ == CURLE_OK) {
    *n = 0;
    return true;
  }
  broken_ = true;
  *n = 1;
  return true;
}

bool CurlTransfer::Read(void* buffer, std::uint32_t n, std::uint32_t* read) {
  *read = 0;
  if (!received_) return false;
  if (Unread() == 0 && !broken_) {
    Drive([this] { return Unread() > 0; }, s_.receive_ms);
  }
  const size_t unread = Unread();
  if (unread > 0) {
    size_t take = std::min<size_t>(unread, n);
    if (s_.discard_body) {
      discarded_ -= take;
      *read = static_cast<std::uint32_t>(take);
      return true;
    }
    if (take > 0) std::memcpy(buffer, body_.data() + body_pos_, take);
    body_pos_ += take;
    if (body_pos_ == body_.size()) {
      body_.clear();
      body_pos_ = 0;
    }
    *read = static_cast<std::uint32_t>(take);
    return true;
  }
  if (transfer_done_ && result_ == CURLE_OK) return true;
  broken_ = true;
  return false;
}

size_t CurlTransfer::OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const std::string_view raw(data, size * n);
  std::string_view line = raw;
  // A NUL inside a line reaches the caller as a space; the rare line with
  // one is read from a copy.
  std::string copy;
  const bool has_nul = std::memchr(raw.data(), '\0', raw.size()) != nullptr;
  if (has_nul) {
    copy.assign(line);
    std::replace(copy.begin(), copy.end(), '\0', ' ');
    line = copy;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  t->moved_ = true;
  if (line.empty()) {
    if (t->redelivery_) {
      t->redelivery_ = false;  // the end of headers held before
      return size * n;
    }
    if (t->status_ >= 200 || t->status_ == 0) {
      t->hop_headers_ += "\r\n";
      t->headers_done_ = true;
      if (t->s_.connection_cache == nullptr && t->s_.follow_redirects &&
          IsRedirectStatus(t->status_) && !t->location_.empty() &&
          t->hops_ < kMaxRedirects) {
        // A redirect that may be followed: the hop waits here until the
        // follow decision says whether its connection is kept for the next
        // hop (only a pause may be asked from inside a callback).
        t->held_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
    } else {
      t->hop_headers_.clear();  // an interim 1xx answer
    }
    return size * n;
  }
  // Only the first byte of most lines is looked at.
  const char first = line.front();
  if (first == 'H' && line.substr(0, 5) == "HTTP/") {
    t->hop_headers_.clear();
    t->location_.clear();
    t->status_ = StatusNumber(line);
  } else if ((first == 'L' || first == 'l' || first == ' ' || first == '\t') &&
             IsHeaderNamed(line, "location")) {
    t->location_ = std::string(Trim(line.substr(line.find(':') + 1)));
  }
  if (!has_nul && raw.size() == line.size() + 2 && raw[line.size()] == '\r' &&
      raw[line.size() + 1] == '\n') {
    // The line as it came, with its CRLF: one copy.
    t->hop_headers_.append(raw.data(), raw.size());
  } else {
    t->hop_headers_.append(line.data(), line.size());
    t->hop_headers_ += "\r\n";
  }
  return size * n;
}

size_t CurlTransfer::OnBody(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  if (t->s_.discard_body) {
    t->discarded_ += size * n;
  } else {
    t->body_.append(data, size * n);
  }
  t->moved_ = true;
  return size * n;
}

int CurlTransfer::OnPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<CurlTransfer*>(self);
  // libcurl sends a request again, on a new connection, when the kept
  // connection it used closed before any answer; the callback runs before
  // every send, so a second call within one hop is such a re-send.
  if (++t->sends_ > 1) ++t->resends_;
  t->connected_ = true;
  t->moved_ = true;
  return CURL_PREREQFUNC_OK;
}

int CurlTransfer::OnProgress(void* self, curl_off_t, curl_off_t,
                             curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<CurlTransfer*>(self);
  if (ulnow != t->uploaded_) {
    t->uploaded_ = ulnow;
    t->moved_ = true;
  }
  return 0;
}

}  // namespace cr
