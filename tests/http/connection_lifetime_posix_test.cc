// How long the connections of a WinHTTP fetch live, seen from the server: a
// call of its own closes its connection by the time it returns (also after
// a redirect followed on it), while a kept session holds one open until the
// session goes. The server here keeps every connection open for as long as
// the client does and notes when the client closes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/winhttp/fetch.h"

namespace cr {
namespace {

// Answers "/moved" with a redirect to "/page" and everything else with a
// short page, on connections kept open until the client closes them.
class KeepOpenServer {
 public:
  struct Conn {
    int requests = 0;
    bool closed = false;
  };

  KeepOpenServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~KeepOpenServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : serving_) t.join();
    for (int fd : fds_) close(fd);
    if (listen_fd_ >= 0) close(listen_fd_);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<Conn> Connections() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Conn> out;
    for (const auto& c : conns_) out.push_back(*c);
    return out;
  }
  // True once every connection so far was closed by the client (waits a
  // while for it).
  bool AllClosed() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] {
      for (const auto& c : conns_) {
        if (!c->closed) return false;
      }
      return true;
    });
  }

 private:
  void Accept() {
    for (;;) {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        close(fd);
        return;
      }
      fds_.push_back(fd);
      conns_.push_back(std::make_unique<Conn>());
      Conn* conn = conns_.back().get();
      serving_.emplace_back([this, fd, conn] { Serve(fd, conn); });
    }
  }

  void Serve(int fd, Conn* conn) {
    std::string in;
    char buf[4096];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) != std::string::npos) {
        const std::string head = in.substr(0, end);
        in.erase(0, end + 4);
        const bool moved = head.rfind("GET /moved ", 0) == 0;
        const std::string body = moved ? "moved" : "page";
        const std::string answer =
            std::string(moved ? "HTTP/1.1 302 Found\r\nLocation: /page\r\n"
                              : "HTTP/1.1 200 OK\r\n") +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        {
          std::lock_guard<std::mutex> lock(mu_);
          ++conn->requests;
        }
        if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      }
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mu_);
    conn->closed = true;
    cv_.notify_all();
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> fds_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<std::thread> serving_;
};

std::string Fetch(const std::string& url, WinHttpKeptSession* kept) {
  WinHttpFetchArgs a;
  a.url = url;
  a.keptSession = kept;
  return WinHttpFetch(a).str();
}

TEST(ConnectionLifetimeTest, OwnCallClosesItsConnectionBeforeItReturns) {
  for (const char* path : {"/page", "/moved"}) {
    SCOPED_TRACE(path);
    KeepOpenServer server;
    ASSERT_NE(server.port(), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Fetch(server.Url(path), nullptr), "page");
    ASSERT_TRUE(server.AllClosed());
    // One connection per call; the redirect went out on the call's own.
    const std::vector<KeepOpenServer::Conn> conns = server.Connections();
    ASSERT_EQ(conns.size(), 2u);
    for (const auto& c : conns) EXPECT_EQ(c.requests, path[1] == 'm' ? 2 : 1);
  }
}

TEST(ConnectionLifetimeTest, KeptSessionHoldsItsConnectionUntilItGoes) {
  KeepOpenServer server;
  ASSERT_NE(server.port(), 0);
  {
    WinHttpKeptSession kept;
    EXPECT_EQ(Fetch(server.Url("/moved"), &kept), "page");
    EXPECT_EQ(Fetch(server.Url("/page"), &kept), "page");
    const std::vector<KeepOpenServer::Conn> conns = server.Connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].requests, 3);
    EXPECT_FALSE(conns[0].closed);
  }
  EXPECT_TRUE(server.AllClosed());
}

}  // namespace
}  // namespace cr
