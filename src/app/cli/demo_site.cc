// The sample site of the demo and its small HTTP server.
#include "app/cli/demo_site.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace cr {

namespace {

#ifdef _WIN32
using SocketFd = SOCKET;
constexpr SocketFd kNoSocket = INVALID_SOCKET;
void CloseSocket(SocketFd fd) { closesocket(fd); }
// Gives a positive count when `fd` can be read or has a pending connection, 0 when `ms` ran out
// and a negative value on error; the callers treat 0 and below alike.
int PollOne(SocketFd fd, int ms) {
  WSAPOLLFD p{fd, POLLRDNORM, 0};
  return WSAPoll(&p, 1, ms);
}
#else
using SocketFd = int;
constexpr SocketFd kNoSocket = -1;
void CloseSocket(SocketFd fd) { close(fd); }
int PollOne(SocketFd fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms);
}
#endif

// Bounds the declared body length as well as the bytes gathered for one request, head included.
constexpr size_t kMaxRequestBytes = 64 * 1024;
// The budget for a whole request, not for a single read.
constexpr int kReadTimeoutMs = 2000;
constexpr char kCacheDeletePath[] = "/aepiwewoewowe.php";

// The sample site. "{site}" stands for the server's root address.
constexpr char kSitemap[] =
    "{site}index.html\r\n"
    "{site}news/\r\n"
    "{site}products/\r\n"
    "{site}news/2026-01-welcome.html\r\n"
    "{site}news/2026-02-release.html\r\n"
    "{site}products/widget.html\r\n"
    "{site}about.php?id=1\r\n";
constexpr char kSitemapDay[] =
    "{site}news/\r\n"
    "{site}news/2026-02-release.html\r\n"
    "{site}about.php?id=1\r\n";

struct DemoColumn {
  const char* name;
  int distinctPages;  // pages after the last repeat it, apart from their number
};
constexpr DemoColumn kColumns[] = {{"news", 3}, {"products", 2}};

// The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty, since an empty string is found at any position.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string Response(const std::string& status, const std::string& type,
                     const std::string& body) {
  // The length counts the body's bytes. "Connection: close" matches Serve, which closes the socket
  // after one answer.
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One form field's value, as a script on the site would read it.
std::string FormValue(const std::string& body, const std::string& name) {
  size_t start = 0;
  // An empty body still gets one pass, over an empty field; after the last field `start` is one
  // past the size, which ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string field = body.substr(start, end - start);
    // The "=" is part of the comparison, so a longer field name that merely begins with `name`
    // does not match.
    if (field.compare(0, name.size() + 1, name + "=") == 0) {
      std::string raw = field.substr(name.size() + 1), value;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          // An escape is decoded only with two hex digits behind it: "%2F" gives 2 * 16 + 15 = 47,
          // a slash. Otherwise the "%" stays as it is.
          value += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
                   HexValue(raw[i + 2]) >= 0) {
          value += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
          i += 2;
        } else {
          value += raw[i];
        }
      }
      return value;
    }
    start = end + 1;
  }
  return "(missing)";
}

// Bytes below 0x20 shown as "?" so the log stays one line per request.
std::string OneLine(std::string s) {
  for (char& ch : s) {
    // The cast keeps bytes from 0x80 up, which a signed char holds as negative numbers, from
    // counting as control characters.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  return s;
}

}  // namespace

// A std::thread destroyed while still joinable ends the process, so the thread is joined first.
DemoSite::~DemoSite() { Stop(); }

bool DemoSite::Start() {
  // -1 stands for "not listening"; a second Start without a Stop between is refused.
  if (listenFd_ != -1) return false;
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
#endif
  SocketFd fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd == kNoSocket) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname below reads the chosen port back for the addresses
  // the site hands out.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseSocket(fd);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  // The socket, the port and the cleared flag are set before the thread starts, because Serve and
  // Answer read the first two without a lock.
  listenFd_ = static_cast<std::intptr_t>(fd);
  stopping_ = false;
  thread_ = std::thread(&DemoSite::Serve, this);
  return true;
}

void DemoSite::Stop() {
  // The order matters: flag, join, close. Closing first would leave Serve polling a descriptor
  // that may already belong to something else.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ != -1) {
    CloseSocket(static_cast<SocketFd>(listenFd_));
    listenFd_ = -1;
  }
}

std::string DemoSite::RootUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string DemoSite::CacheDeleteUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kCacheDeletePath;
}

std::vector<std::string> DemoSite::Log() const {
  // The serving thread appends while the caller reads, so a copy is made under the lock.
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void DemoSite::Serve() {
  const SocketFd listenFd = static_cast<SocketFd>(listenFd_);
  while (!stopping_) {
    // Short polls keep Stop prompt.
    if (PollOne(listenFd, 100) <= 0) continue;
    SocketFd fd = accept(listenFd, nullptr, nullptr);
    if (fd == kNoSocket) continue;
    ServeConnection(static_cast<std::intptr_t>(fd));
    CloseSocket(fd);
  }
}

// Reads one request up to its declared length and sends the answer. An incomplete, oversized or
// malformed request returns without an answer, and Serve then closes the connection.
void DemoSite::ServeConnection(std::intptr_t handle) {
  const SocketFd fd = static_cast<SocketFd>(handle);
  std::string data;
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  char buffer[4096];
  while (data.size() < kMaxRequestBytes && !stopping_) {
    if (headEnd != std::string::npos && data.size() >= wanted) break;
    // Computed anew on each pass, so a client that sends a byte at a time does not extend the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || PollOne(fd, static_cast<int>(left.count())) <= 0) return;
    const auto n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      // All the data is searched, not just the new piece, since the blank line may be split
      // between two reads.
      headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        size_t length = 0;
        std::string head = data.substr(0, headEnd);
        for (char& ch : head) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        size_t at = head.find("\r\ncontent-length:");
        if (at != std::string::npos) {
          // 17 is the length of "\r\ncontent-length:"; strtoul skips the blanks before the number.
          // Without the header the length stays 0.
          length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        }
        // Checked before the sum below, which therefore cannot overflow.
        if (length > kMaxRequestBytes) return;
        // A head that ends at 100 with a body of 20 bytes needs 100 + 4 + 20 = 124 bytes.
        wanted = headEnd + 4 + length;
      }
    }
  }
  // The loop also ends at the size cap or on Stop, possibly with the request incomplete.
  if (headEnd == std::string::npos || data.size() < wanted) return;

  const std::string requestLine = data.substr(0, data.find("\r\n"));
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  const std::string method = requestLine.substr(0, sp1);
  const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string body = data.substr(headEnd + 4, wanted - headEnd - 4);

  const std::string answer = Answer(method, target, body);
  size_t sent = 0;
  // send may take just a part of the answer, so the rest is offered again from `sent` on.
  while (sent < answer.size()) {
    const auto n = send(fd, answer.data() + sent, static_cast<int>(answer.size() - sent), 0);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

std::string DemoSite::Answer(const std::string& method, const std::string& target,
                             const std::string& body) {
  std::string entry = method + " " + target;
  if (target == kCacheDeletePath) entry += " shanchuurl=" + FormValue(body, "shanchuurl");
  {
    // Held for the append alone; the answer is built without blocking Log.
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(OneLine(entry));
  }

  const std::string site = RootUrl();
  const std::string path = target.substr(0, target.find('?'));
  if (path == kCacheDeletePath) {
    return method == "POST" ? Response("200 OK", "text/plain", "ok")
                            : Response("405 Method Not Allowed", "text/plain", "POST only");
  }
  if (path == "/sitemap.txt") return Response("200 OK", "text/plain", Replace(kSitemap, "{site}", site));
  if (path == "/sitemapday.txt") {
    return Response("200 OK", "text/plain", Replace(kSitemapDay, "{site}", site));
  }
  for (const DemoColumn& column : kColumns) {
    const std::string prefix = std::string("/") + column.name + "_";
    // A path that passes is longer than the prefix, because the prefix ends in "_" and the path in
    // "/"; the subtraction below cannot wrap.
    if (path.compare(0, prefix.size(), prefix) != 0 || path.back() != '/') continue;
    const std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - 1);
    // Six digits at most keep std::stoi within int. Other names leave the loop and are answered as
    // sample pages below.
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      break;
    }
    const int page = std::stoi(digits);
    // For "news", with 3 distinct pages, page 2 shows list 2 while pages 3 and 7 both show list 3.
    const int shown = page < column.distinctPages ? page : column.distinctPages;
    // Like a real list page, it links to itself and names its page number;
    // past the last page the list itself stops changing.
    const std::string self = site + column.name + "_" + digits + "/";
    return Response("200 OK", "text/html; charset=utf-8",
                    "<html><body><h1>" + std::string(column.name) + "</h1><p>entries of list " +
                        std::to_string(shown) + "</p><a href=\"" + self + "\">page_" + digits +
                        "</a></body></html>");
  }
  if (path == "/" || path.size() > 1) {
    return Response("200 OK", "text/html; charset=utf-8",
                    "<html><body><p>sample page " + OneLine(path) + "</p></body></html>");
  }
  return Response("404 Not Found", "text/plain", "not found");
}

}  // namespace cr
