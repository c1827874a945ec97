// "SOCKS=" proxy strings reach a SOCKS 4 proxy: a one-connection proxy on
// 127.0.0.1 checks the handshake and answers the tunnelled request itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http/wininet/fetch.h"
#include "support/text_printer.h"

namespace cr {
namespace {

class Socks4Proxy {
 public:
  bool Start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return false;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  ~Socks4Proxy() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // The handshake's destination as "a.b.c.d:port", and the request bytes.
  std::string destination;
  std::string request;

 private:
  // Reads until `done` says the bytes so far are complete; every wait is
  // bounded so a broken client cannot hang the test.
  template <typename Done>
  bool ReadUntil(int c, std::string* into, Done done) {
    char buffer[4096];
    while (!done(*into)) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      ssize_t n = ::read(c, buffer, sizeof(buffer));
      if (n <= 0) return false;
      into->append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string hello;
    // VN CD DSTPORT(2) DSTIP(4) USERID NUL
    if (ReadUntil(c, &hello, [](const std::string& s) {
          return s.size() > 8 && s.find('\0', 8) != std::string::npos;
        }) &&
        hello[0] == 4 && hello[1] == 1) {
      const auto* b = reinterpret_cast<const unsigned char*>(hello.data());
      destination = std::to_string(b[4]) + "." + std::to_string(b[5]) + "." +
                    std::to_string(b[6]) + "." + std::to_string(b[7]) + ":" +
                    std::to_string(b[2] * 256 + b[3]);
      const char granted[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
      ::send(c, granted, sizeof(granted), MSG_NOSIGNAL);
      ReadUntil(c, &request, [](const std::string& s) {
        size_t end = s.find("\r\n\r\n");
        return end != std::string::npos &&
               s.size() >= end + 4 + 12;  // the test's 12-byte body
      });
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nvia-ok";
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(WinInetSocksTest, SocksProxyCarriesThePlainRequest) {
  Socks4Proxy proxy;
  ASSERT_TRUE(proxy.Start());
  WinInetFetchArgs args;
  args.url = "http://127.0.0.1:9/del.php";  // reached only through the proxy
  args.method = 1;
  args.bodyText = "shanchuurl=x";
  args.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  args.socksProxy = true;
  args.cookies = Text("");
  const ByteSet body = WinInetFetch(args);
  EXPECT_EQ(body.str(), "via-ok");
  EXPECT_EQ(proxy.destination, "127.0.0.1:9");
  EXPECT_EQ(proxy.request.substr(0, 27), "POST /del.php HTTP/1.1\r\nHos");
  EXPECT_NE(proxy.request.find("\r\n\r\nshanchuurl=x"), std::string::npos);
}

}  // namespace
}  // namespace cr
