// The scripted loopback HTTP server: one thread, one connection at a time,
// one request per connection.
//
// Every wait is bounded: the accept loop and each read poll in short slices
// and look at the stop flag between them, and a client that stays silent for
// kReadTimeoutMs loses its connection, so a broken test can never hang the
// server or its Stop().
#include "support/loopback_server.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketLen = int;
// Plays scripted HTTP answers on one thread and records the requests that arrive. Start() opens
// the listener and runs Serve(), which passes each accepted connection to ServeConnection() and
// closes it before taking the next. There the request is gathered, recorded and matched to a
// route, and the handler's answer or the default is sent. mu_ guards the routes, requests, default
// answer and stop flag, while cv_ wakes both tests waiting for requests and the server's own
// pauses. The macros hide the differences between Winsock and POSIX sockets.
#define CR_CLOSE_SOCKET closesocket
#define CR_POLL WSAPoll
#define CR_SEND_FLAGS 0
#define CR_BAD_SOCKET(fd) ((fd) == INVALID_SOCKET)
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketLen = socklen_t;
#define CR_CLOSE_SOCKET close
#define CR_POLL poll
// Without this flag, writing to a client that has closed would raise SIGPIPE; Winsock has no such
// signal, hence the 0 there.
#define CR_SEND_FLAGS MSG_NOSIGNAL
#define CR_BAD_SOCKET(fd) ((fd) < 0)
#endif

namespace cr {

namespace {

constexpr int kSliceMs = 20;
constexpr int kReadTimeoutMs = 10000;

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower() is undefined for negative values, which bytes
  // above 0x7F can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Header lines of `block` (each "Name: value\r\n") as pairs.
std::vector<std::pair<std::string, std::string>> ParseHeaders(
    const std::string& block) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find("\r\n", pos);
    // A last line without CRLF still counts; `pos` then ends up past the block and the loop stops.
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return out;
}

bool SendAll(std::intptr_t fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    int n = static_cast<int>(::send(static_cast<int>(fd), bytes.data() + sent,
                                    static_cast<int>(bytes.size() - sent),
                                    CR_SEND_FLAGS));
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The path of an absolute-form target ("http://h:p/x?y" -> "/x?y").
std::string PathOfAbsoluteTarget(const std::string& target) {
  size_t scheme = target.find("://");
  if (scheme == std::string::npos) return std::string();
  size_t slash = target.find('/', scheme + 3);
  return slash == std::string::npos ? std::string("/") : target.substr(slash);
}

// Decodes a chunked body starting at `data`; sets *consumed to the bytes
// used. False while the body is incomplete.
bool DecodeChunked(const std::string& data, std::string* body,
                   size_t* consumed) {
  // Decoding starts from scratch on each call: ServeConnection() passes the whole body so far
  // after each read, so a partial result must not remain.
  body->clear();
  size_t pos = 0;
  for (;;) {
    size_t eol = data.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    std::string size_line = data.substr(pos, eol - pos);
    size_t semi = size_line.find(';');
    // Drops a chunk extension, so "1a;name=x" is read as 1a, which is 26 bytes.
    if (semi != std::string::npos) size_line.resize(semi);
    size_t size = 0;
    try {
      size = std::stoul(Trim(size_line), nullptr, 16);
    } catch (...) {
      *consumed = data.size();  // malformed: take what came and stop reading
      return true;
    }
    pos = eol + 2;
    if (size == 0) {
      // Trailer lines up to the blank line.
      for (;;) {
        size_t t = data.find("\r\n", pos);
        if (t == std::string::npos) return false;
        // A line end right at `pos` is an empty line. For "0\r\n\r\n" pos is 3 after the size
        // line, the next CRLF is at 3 too, and 5 bytes are consumed.
        bool blank = t == pos;
        pos = t + 2;
        if (blank) {
          *consumed = pos;
          return true;
        }
      }
    }
    // The extra 2 is the CRLF after the chunk's data. For "3\r\nabc\r\n" the data starts at 3, so
    // 8 bytes must be present, and the next size line begins at 8.
    if (data.size() < pos + size + 2) return false;
    body->append(data, pos, size);
    pos += size + 2;
  }
}

}  // namespace

// Names match in any letter case and the first match wins. A missing header and one with an empty
// value both give an empty string; HasHeader() tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& [n, v] : ParseHeaders(header_block)) {
    if (Lower(n) == want) return v;
  }
  return std::string();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& [n, v] : ParseHeaders(header_block)) {
    if (Lower(n) == want) return true;
  }
  return false;
}

// Names keep the spelling, order and repeats in which they were sent.
std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& [n, v] : ParseHeaders(header_block)) names.push_back(n);
  return names;
}

std::string HttpResponse(const std::string& status_line,
                         const std::vector<std::string>& headers,
                         const std::string& body) {
  std::string out = status_line + "\r\n";
  bool framed = false;
  for (const std::string& h : headers) {
    std::string l = Lower(h);
    // rfind with position 0 is a starts-with test. When the caller supplies either header, no
    // length is added, so the announced length may differ from the body.
    if (l.rfind("content-length:", 0) == 0 ||
        l.rfind("transfer-encoding:", 0) == 0) {
      framed = true;
    }
    out += h + "\r\n";
  }
  if (!framed) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string ChunkedBody(const std::string& body, size_t piece) {
  // A piece of 0 would never advance the loop below.
  if (piece == 0) piece = 1;
  std::string out;
  for (size_t pos = 0; pos < body.size(); pos += piece) {
    size_t n = std::min(piece, body.size() - pos);
    char size[32];
    // The size is written in hexadecimal. "hello" with piece 2 becomes chunks of 2, 2 and 1 bytes:
    // "he", "ll", "o".
    std::snprintf(size, sizeof(size), "%zx\r\n", n);
    out += size;
    out.append(body, pos, n);
    out += "\r\n";
  }
  // The zero-size chunk and blank line end the body; an empty body consists of just this.
  out += "0\r\n\r\n";
  return out;
}

LoopbackServer::LoopbackServer()
    : default_response_(HttpResponse("HTTP/1.1 404 Not Found",
                                     {"Content-Type: text/plain"},
                                     "not found")) {}

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Start() {
  // The thread stays joinable until Stop() joins it, so a second Start() on a running server is
  // refused. Routes and recorded requests carry over to a restart.
  if (thread_.joinable()) return false;
#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
#endif
  auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (CR_BAD_SOCKET(fd)) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname() below finds out which.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 16) != 0) {
    CR_CLOSE_SOCKET(fd);
    return false;
  }
  SocketLen len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listen_fd_ = static_cast<std::intptr_t>(fd);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Has to happen before the thread starts, or Serve() would see the flag of an earlier Stop()
    // and return.
    stopping_ = false;
  }
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that a thread about to wait on cv_ cannot miss the notification that
    // follows.
    stopping_ = true;
  }
  cv_.notify_all();
  // The listener is closed only after the join, because Serve() still polls it until then.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    CR_CLOSE_SOCKET(static_cast<int>(listen_fd_));
    // Makes a repeated Stop(), such as the destructor's, skip the close.
    listen_fd_ = -1;
  }
}

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::Respond(const std::string& path, std::string raw_response,
                             RouteOptions options) {
  RespondWith(
      path,
      [raw = std::move(raw_response)](const RecordedRequest&) { return raw; },
      options);
}

void LoopbackServer::RespondWith(const std::string& path, Handler handler,
                                 RouteOptions options) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = Route{std::move(handler), options};
}

void LoopbackServer::SetDefault(std::string raw_response) {
  std::lock_guard<std::mutex> lock(mu_);
  default_response_ = std::move(raw_response);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool LoopbackServer::WaitForRequests(size_t n,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is tested before waiting, so requests already recorded count at once. On timeout
  // the result is the condition's last value.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void LoopbackServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

// Waits on cv_ rather than sleeping, so Stop() cuts it short. Returns false once the server is
// stopping; Pause(0) is a plain check of the flag.
bool LoopbackServer::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return stopping_; });
}

bool LoopbackServer::WaitWhilePeerListens(std::intptr_t fd, int ms) {
  // A client that gave up (its timeout) closes; waiting on would only hold
  // up the next connection.
  for (int waited = 0; waited < ms; waited += kSliceMs) {
    if (!Pause(0)) return false;
    pollfd p{};
    p.fd = static_cast<int>(fd);
    p.events = POLLIN;
    // The last slice is shortened to what is left: 50 ms is waited as 20, 20 and 10.
    if (CR_POLL(&p, 1, std::min(kSliceMs, ms - waited)) > 0) {
      char c;
      // MSG_PEEK leaves the bytes in the socket; a result of 0 or less means that the peer closed
      // or the connection failed.
      if (::recv(static_cast<int>(fd), &c, 1, MSG_PEEK) <= 0) return false;
      if (!Pause(kSliceMs)) return false;  // unread bytes: poll would spin
    }
  }
  return true;
}

// The caller must hold mu_. The target is matched whole, query included; only then is an
// absolute-form target, as sent to a proxy, tried by its path.
bool LoopbackServer::FindRoute(const std::string& target, Route* route) const {
  auto it = routes_.find(target);
  if (it == routes_.end()) {
    std::string path = PathOfAbsoluteTarget(target);
    if (!path.empty()) it = routes_.find(path);
  }
  if (it == routes_.end()) return false;
  *route = it->second;
  return true;
}

void LoopbackServer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    pollfd p{};
    p.fd = static_cast<int>(listen_fd_);
    p.events = POLLIN;
    if (CR_POLL(&p, 1, kSliceMs) <= 0) continue;
    auto fd = ::accept(static_cast<int>(listen_fd_), nullptr, nullptr);
    if (CR_BAD_SOCKET(fd)) continue;
    ServeConnection(static_cast<std::intptr_t>(fd));
    // Closing here covers every early return in ServeConnection().
    CR_CLOSE_SOCKET(static_cast<int>(fd));
  }
}

void LoopbackServer::ServeConnection(std::intptr_t fd) {
  std::string raw;
  size_t head_end = std::string::npos;
  size_t need = std::string::npos;  // total raw bytes of the request, once known
  bool chunked = false;
  bool continued = false;
  int silent_ms = 0;
  RecordedRequest req;

  auto stopping = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_;
  };

  for (;;) {
    // Completeness is tested before reading more, since the body, or a request without one, may
    // have arrived together with the head.
    if (head_end != std::string::npos) {
      if (chunked) {
        std::string body;
        size_t used = 0;
        if (DecodeChunked(raw.substr(head_end), &body, &used)) {
          req.body = body;
          raw.resize(head_end + used);
          break;
        }
      } else if (raw.size() >= need) {
        req.body = raw.substr(head_end, need - head_end);
        raw.resize(need);
        break;
      }
    }
    if (stopping()) return;
    pollfd p{};
    p.fd = static_cast<int>(fd);
    p.events = POLLIN;
    int ready = CR_POLL(&p, 1, kSliceMs);
    if (ready <= 0) {
      // Counts only unbroken silence: any received data sets it back to 0, so a slow but active
      // client is kept.
      silent_ms += kSliceMs;
      if (silent_ms >= kReadTimeoutMs) return;
      continue;
    }
    silent_ms = 0;
    char buf[16384];
    int n = static_cast<int>(::recv(static_cast<int>(fd), buf, sizeof(buf), 0));
    if (n <= 0) {
      if (head_end == std::string::npos) return;  // nothing usable arrived
      req.body = raw.substr(head_end);            // peer stopped mid-body
      break;
    }
    raw.append(buf, static_cast<size_t>(n));
    if (head_end == std::string::npos) {
      size_t blank = raw.find("\r\n\r\n");
      if (blank == std::string::npos) continue;
      head_end = blank + 4;
      size_t line_end = raw.find("\r\n");
      std::string line = raw.substr(0, line_end);
      size_t s1 = line.find(' ');
      // The last space is used so that a target containing spaces stays whole: "GET /a b HTTP/1.1"
      // gives "/a b". A line with fewer than two spaces goes into `method` as it is.
      size_t s2 = line.rfind(' ');
      if (s1 != std::string::npos && s2 != std::string::npos && s2 > s1) {
        req.method = line.substr(0, s1);
        req.target = line.substr(s1 + 1, s2 - s1 - 1);
        req.version = line.substr(s2 + 1);
      } else {
        req.method = line;
      }
      // Runs from after the request line through the CRLF of the last header, as ParseHeaders()
      // expects. With no headers, blank equals line_end and the length is 0.
      req.header_block = raw.substr(line_end + 2, blank + 2 - (line_end + 2));
      chunked = Lower(req.Header("Transfer-Encoding")).find("chunked") !=
                std::string::npos;
      size_t length = 0;
      // Chunked framing takes precedence over Content-Length. A length that cannot be parsed
      // counts as 0, which completes the request with an empty body.
      if (!chunked) {
        try {
          std::string cl = req.Header("Content-Length");
          if (!cl.empty()) length = std::stoul(cl);
        } catch (...) {
          length = 0;
        }
      }
      need = head_end + length;
      // A client that sent this header may hold back its body until the interim reply arrives.
      if (!continued && Lower(req.Header("Expect")) == "100-continue") {
        continued = true;
        SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      }
    }
  }
  req.raw = raw;

  Route route;
  bool found;
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    found = FindRoute(req.target, &route);
    if (!found) answer = default_response_;
    // Recorded before any delay or answer, so WaitForRequests() can return while the client is
    // still waiting for its response.
    requests_.push_back(req);
  }
  cv_.notify_all();
  if (found) {
    if (route.options.delay_ms > 0 && !WaitWhilePeerListens(fd, route.options.delay_ms)) {
      return;
    }
    if (route.options.close_without_answer) return;
    // Called without mu_, on the route's copy, so a handler may itself call Requests() or
    // Respond().
    answer = route.handler(req);
  }
  if (!SendAll(fd, answer)) return;
  // Keeps the connection open after the answer, so the client sees the end of the stream only
  // later, unless it closes first.
  if (found && route.options.hold_open_ms > 0 &&
      !WaitWhilePeerListens(fd, route.options.hold_open_ms)) {
    return;
  }
#ifdef _WIN32
  ::shutdown(static_cast<int>(fd), SD_SEND);
#else
  ::shutdown(static_cast<int>(fd), SHUT_WR);
#endif
  // Let the client read the answer and close first, so that closing here
  // never turns into a reset that could discard the answer in flight.
  for (int waited = 0; waited < 200; waited += kSliceMs) {
    pollfd p{};
    p.fd = static_cast<int>(fd);
    p.events = POLLIN;
    if (CR_POLL(&p, 1, kSliceMs) <= 0) continue;
    char buf[4096];
    if (::recv(static_cast<int>(fd), buf, sizeof(buf), 0) <= 0) break;
  }
}

// Lists one absolute URL per line, each ended by CRLF. Call it after Start(), because the URLs
// carry the port found there.
std::string SitemapResponse(const LoopbackServer& server,
                            const std::vector<std::string>& paths) {
  std::string body;
  for (const std::string& p : paths) body += server.Url(p) + "\r\n";
  return HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/plain"}, body);
}

// Entries look like "GET /a", in the order the requests were recorded.
std::vector<std::string> RequestTargets(const LoopbackServer& server) {
  std::vector<std::string> targets;
  for (const RecordedRequest& r : server.Requests()) {
    targets.push_back(r.method + " " + r.target);
  }
  return targets;
}

}  // namespace cr
