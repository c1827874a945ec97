// Server certificates are checked: an HTTPS server on 127.0.0.1 with a
// self-signed certificate (openssl s_server, started and stopped by the
// test) is refused, and the call ends with the empty result instead of
// talking to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/wininet/fetch.h"

extern char** environ;

namespace cr {
namespace {

// Starts `argv` with its output in `log`; the PID, or -1.
pid_t Spawn(std::vector<std::string> argv, const std::string& log) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class SelfSignedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/cr_tls_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/openssl.log";
    const std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
    pid_t gen = Spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048",
                       "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1",
                       "-keyout", key, "-out", cert},
                      log_);
    ASSERT_GT(gen, 0) << "openssl not found (scripts/deps.sh installs it)";
    int status = 0;
    ASSERT_EQ(::waitpid(gen, &status, 0), gen);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    port_ = FreePort();
    pid_ = Spawn({"openssl", "s_server", "-accept",
                  "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key",
                  key, "-www"},
                 log_);
    ASSERT_GT(pid_, 0);
    for (int i = 0; i < 250 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Accepts(port_)) << Log();
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    for (const char* f : {"/key.pem", "/cert.pem", "/openssl.log"}) {
      ::unlink((dir_ + f).c_str());
    }
    ::rmdir(dir_.c_str());
  }

  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_, log_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(SelfSignedServerTest, HttpsRequestIsRefused) {
  WinInetFetchArgs args;
  args.url = "https://127.0.0.1:" + std::to_string(port_) + "/";
  args.method = 1;
  args.bodyText = "shanchuurl=x";
  const ByteSet body = WinInetFetch(args);
  EXPECT_TRUE(body.empty()) << body.str();
  EXPECT_EQ(args.headersOut.str(), std::string(5000, ' '));
  // The handshake was made and broken off by our side.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(Log().find("alert unknown ca"), std::string::npos) << Log();
}

TEST_F(SelfSignedServerTest, PlainRequestToATlsPortIsNoResponse) {
  // What comes back is no HTTP answer; it is neither taken for a body nor
  // for headers.
  WinInetFetchArgs args;
  args.url = "http://127.0.0.1:" + std::to_string(port_) + "/";
  EXPECT_TRUE(WinInetFetch(args).empty());
  EXPECT_EQ(args.headersOut.str(), std::string(5000, ' '));
}

}  // namespace
}  // namespace cr
