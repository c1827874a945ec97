// Server certificates are checked: an HTTPS server on 127.0.0.1 with a
// self-signed certificate (openssl s_server, started and stopped by the
// test) is refused, and the call ends with the empty result instead of
// talking to it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "http/wininet/fetch.h"
#include "support/child_process.h"

namespace cr {
namespace {

class SelfSignedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/cr_tls_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/openssl.log";
    const std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
    pid_t gen = SpawnChild({"openssl", "req", "-x509", "-newkey", "rsa:2048",
                            "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1",
                            "-keyout", key, "-out", cert},
                           log_);
    ASSERT_GT(gen, 0) << "openssl not found (scripts/deps.sh installs it)";
    int status = 0;
    ASSERT_EQ(::waitpid(gen, &status, 0), gen);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    // The port is free when chosen, but another process may take it before
    // the server binds it; then the server exits and a new port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeLoopbackPort();
      pid_ = SpawnChild({"openssl", "s_server", "-accept",
                         "127.0.0.1:" + std::to_string(port_), "-cert", cert,
                         "-key", key, "-www"},
                        log_);
      ASSERT_GT(pid_, 0);
      if (WaitUntilListening(pid_, {port_}, std::chrono::seconds(20)) !=
          ChildStart::kExited) {
        break;
      }
      pid_ = -1;  // reaped already
    }
    ASSERT_GT(pid_, 0) << Log();
    ASSERT_TRUE(LoopbackAccepts(port_)) << Log();
  }

  void TearDown() override {
    if (pid_ > 0) StopChild(pid_, std::chrono::seconds(5));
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
  // The handshake was made and broken off by our side. The server logs the
  // alert in its own time.
  for (int wait = 0; wait < 100 && Log().find("alert unknown ca") == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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
