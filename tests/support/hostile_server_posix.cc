// HostileServer over POSIX sockets.
#include "support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace cr {

namespace {

// Serves scripted misbehaviour over TCP: an acceptor thread starts a worker per connection, and
// the worker reads one request, copies the matching behaviour out of routes_ and runs it on a
// SocketConnection. mu_ guards the routes, targets, workers and open descriptors, but is not held
// while a behaviour runs, so a slow one blocks neither other workers nor Stop(). Stopping relies
// on two things together: loops look at stopping_, and socket shutdowns end calls that are blocked
// in the kernel. This slice bounds how long Wait() sleeps between looks at the flag.
constexpr int kWaitSliceMs = 10;

// `extra` must consist of whole lines that each end in CRLF, because the CRLF added after it is
// the blank line that ends the head.
std::string Headers(const std::string& extra) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n" +
         extra + "\r\n";
}

// Filler without line breaks: a sitemap made of it is one long line.
std::string Pattern(size_t n) { return std::string(n, 'x'); }

class SocketConnection : public HostileServer::Connection {
 public:
  SocketConnection(int fd, const std::atomic<bool>& stopping)
      : fd_(fd), stopping_(stopping) {}

  bool Send(const std::string& bytes) override {
    size_t sent = 0;
    while (sent < bytes.size()) {
      if (stopping_.load()) return false;
      // send() may take only part of the bytes, so the loop resumes at `sent`. MSG_NOSIGNAL turns
      // a write to a departed peer into an error return instead of a SIGPIPE that would end the
      // process.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent,
                               MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  bool Wait(int ms) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (stopping_.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
    }
    return !stopping_.load();
  }

  void Reset() override {
    // Linger on with a zero timeout makes the later close() in Serve() send a reset and drop
    // unsent data. Nothing goes out at this point.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

// Reads one request's head (and the body its Content-Length announces);
// returns the target, empty when nothing usable came.
std::string ReadRequest(int fd, const std::atomic<bool>& stopping) {
  std::string in;
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos && in.size() < 65536) {
    if (stopping.load()) return std::string();
    pollfd p{fd, POLLIN, 0};
    // The short poll brings the loop back to the stop flag while a client is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::string();
    in.append(buffer, static_cast<size_t>(n));
    head_end = in.find("\r\n\r\n");
  }
  if (head_end == std::string::npos) return std::string();
  std::string lower = in.substr(0, head_end);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t length = 0;
  const size_t at = lower.find("\r\ncontent-length:");
  // The leading CRLF in the search ties the match to the start of a line; 17 is the length of
  // "\r\ncontent-length:", and strtoul skips the blanks after it.
  if (at != std::string::npos) length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  // The 4 is the blank-line marker: 120 bytes read with head_end at 96 leave 20 body bytes already
  // received.
  size_t have = in.size() - head_end - 4;
  // The body is drained and discarded, since closing a socket with unread input can reset the
  // connection. This recv() does not poll; the shutdown in Stop() is what ends it early.
  while (have < length) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  const size_t sp1 = in.find(' ');
  const size_t sp2 = in.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::string();
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4: "/a".
  return in.substr(sp1 + 1, sp2 - sp1 - 1);
}

}  // namespace

HostileServer::~HostileServer() { Stop(); }

bool HostileServer::Start(int port) {
  if (listen_fd_ >= 0) return false;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  // Lets a restart bind the same port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  // Holds the real port even when 0 was asked for. Stop() leaves it set, so port() can be passed
  // to the next Start().
  port_ = ntohs(addr.sin_port);
  // Must be cleared before the acceptor starts, or after a restart Accept() would return at once.
  stopping_.store(false);
  acceptor_ = std::thread([this] { Accept(); });
  return true;
}

void HostileServer::Stop() {
  if (listen_fd_ < 0) return;
  stopping_.store(true);
  ::shutdown(listen_fd_, SHUT_RDWR);
  // With the acceptor gone, no worker or descriptor can be added behind the lists taken below.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they are joined without mu_; each worker needs that lock
    // to finish, and joining under it would deadlock.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

std::string HostileServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HostileServer::Route(const std::string& path, Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(behaviour);
}

std::vector<std::string> HostileServer::Targets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return targets_;
}

void HostileServer::Accept() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (stopping_.load()) return;
    if (ready <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    // Registered under the same lock that covers the thread's start, so the worker cannot try to
    // remove the descriptor before it is listed.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HostileServer::Serve(int fd) {
  const std::string target = ReadRequest(fd, stopping_);
  Behaviour behaviour;
  if (!target.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    targets_.push_back(target);
    auto it = routes_.find(target);
    // A copy, so it can run after the lock is released even if Route() replaces the entry
    // meanwhile.
    if (it != routes_.end()) behaviour = it->second;
  }
  SocketConnection connection(fd, stopping_);
  if (behaviour) {
    behaviour(connection);
  } else if (!target.empty()) {
    connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
  }
  // Removal and close() share one lock, so Stop() cannot shut down a descriptor number that has
  // been closed and reused.
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

HostileServer::Behaviour HostileServer::Plain(std::string body) {
  return [body](Connection& c) {
    c.Send(Headers("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
  };
}

HostileServer::Behaviour HostileServer::Drip(int interval_ms, std::int64_t length) {
  return [interval_ms, length](Connection& c) {
    if (!c.Send(Headers("Content-Length: " + std::to_string(length) + "\r\n"))) return;
    for (std::int64_t i = 0; i < length; ++i) {
      if (!c.Send("x") || !c.Wait(interval_ms)) return;
    }
  };
}

HostileServer::Behaviour HostileServer::EndlessChunked() {
  return [](Connection& c) {
    if (!c.Send(Headers("Transfer-Encoding: chunked\r\n"))) return;
    // Chunk sizes are hexadecimal: "10000" announces 65536 bytes, the same count as
    // Pattern(0x10000).
    const std::string chunk = "10000\r\n" + Pattern(0x10000) + "\r\n";
    while (c.Send(chunk)) {
    }
  };
}

HostileServer::Behaviour HostileServer::Huge(std::int64_t length) {
  return [length](Connection& c) {
    if (!c.Send(Headers("Content-Length: " + std::to_string(length) + "\r\n"))) return;
    const std::string piece = Pattern(0x10000);
    for (std::int64_t left = length; left > 0;) {
      // The last piece is cut to fit: a length of 100000 goes out as 65536 and then 34464 bytes.
      const size_t n = static_cast<size_t>(std::min<std::int64_t>(left, piece.size()));
      if (!c.Send(n == piece.size() ? piece : piece.substr(0, n))) return;
      left -= static_cast<std::int64_t>(n);
    }
  };
}

HostileServer::Behaviour HostileServer::ResetMidBody(std::int64_t sent) {
  return [sent](Connection& c) {
    if (!c.Send(Headers("Content-Length: 1048576\r\n") + Pattern(static_cast<size_t>(sent)))) {
      return;
    }
    // Gives the client time to take the bytes already sent, because a reset can discard data it
    // has not read yet.
    c.Wait(100);
    c.Reset();
  };
}

HostileServer::Behaviour HostileServer::NeverAnswer() {
  return [](Connection& c) {
    while (c.Wait(1000)) {
    }
  };
}

HostileServer::Behaviour HostileServer::WrongLength(std::int64_t announced, std::string body) {
  return [announced, body](Connection& c) {
    c.Send(Headers("Content-Length: " + std::to_string(announced) + "\r\n") + body);
  };
}

}  // namespace cr
