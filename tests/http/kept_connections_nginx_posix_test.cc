// Calls that share a kept WinHTTP session or a kept WinINet root handle
// travel over one connection, over plain HTTP and over TLS; calls without
// one each open their own. nginx's log names the connection of every
// request.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http/winhttp/curl_common.h"
#include "http/winhttp/fetch.h"
#include "http/wininet/fetch.h"
#include "support/nginx_fixture.h"
#include "system/codepage.h"

namespace cr {
namespace {

class KeptConnectionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new NginxFixture();
    std::string error;
    ASSERT_TRUE(nginx_->Start(&error)) << error;
    nginx_->WriteFile("index.html", "<html>index</html>");
    SetTrustedCertificatesForTesting(nginx_->CertificatePath());
  }
  static void TearDownTestSuite() {
    SetTrustedCertificatesForTesting("");
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(nginx_->port(), 0); }

  // The connection serial numbers nginx logged for requests of `uri` on
  // `port`, in order, from log line `from` on; `from` + `expected` lines are
  // waited for.
  static std::vector<std::string> Connections(int port, const std::string& uri, size_t from,
                                              size_t expected) {
    std::vector<std::string> out;
    std::vector<std::string> log = nginx_->AccessLogOf(from + expected);
    for (size_t i = from; i < log.size(); ++i) {
      std::istringstream fields(log[i]);
      std::string p, connection, method, target;
      fields >> p >> connection >> method >> target;
      if (p == std::to_string(port) && target == uri) out.push_back(connection);
    }
    return out;
  }

  // Four calls of `fetch` (true: the page arrived) with a kept handle or
  // without: nginx must have seen one connection or four.
  template <typename Kept>
  static void ExpectConnections(const std::function<bool(Kept*)>& fetch) {
    struct Case {
      const char* name;
      std::string url;
      int port;
    } const kCases[] = {
        {"plain", nginx_->Url("/index.html"), nginx_->port()},
        {"tls", nginx_->TlsUrl("/index.html"), nginx_->tls_port()},
    };
    for (const Case& c : kCases) {
      url_ = c.url;
      for (bool keep : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (keep ? " kept" : " own"));
        const size_t from = nginx_->AccessLog().size();
        {
          Kept kept;
          for (int i = 0; i < 4; ++i) EXPECT_TRUE(fetch(keep ? &kept : nullptr));
          EXPECT_EQ(kept.open(), keep);
        }
        std::vector<std::string> used = Connections(c.port, "/index.html", from, 4);
        ASSERT_EQ(used.size(), 4u);
        EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), keep ? 1u : 4u);
      }
    }
  }

  static NginxFixture* nginx_;
  static std::string url_;
};

NginxFixture* KeptConnectionsTest::nginx_ = nullptr;
std::string KeptConnectionsTest::url_;

TEST_F(KeptConnectionsTest, WinHttpKeptSession) {
  ExpectConnections<WinHttpKeptSession>([](WinHttpKeptSession* kept) {
    WinHttpFetchArgs a;
    a.url = url_;
    a.keptSession = kept;
    return WinHttpFetch(a).str() == "<html>index</html>" && a.messageOut.str() == "200 OK";
  });
}

TEST_F(KeptConnectionsTest, WinInetKeptRoot) {
  ExpectConnections<WinInetKeptRoot>([](WinInetKeptRoot* kept) {
    WinInetFetchArgs a;
    a.url = url_;
    a.keptRoot = kept;
    ByteSet body = WinInetFetch(a);
    return std::string(reinterpret_cast<const char*>(body.data()), body.size()) ==
           "<html>index</html>";
  });
}

// A redirect to the same server is followed on the connection that
// brought it, with or without a kept session; a kept session also carries
// the next call on it, while calls of their own each open one.
TEST_F(KeptConnectionsTest, RedirectFollowedOnItsConnection) {
  struct Case {
    const char* name;
    std::string url;
    std::string redirect_uri;
    int port;
  } const kCases[] = {
      {"plain", nginx_->Url("/moved-permanently"), "/moved-permanently", nginx_->port()},
      {"tls", nginx_->TlsUrl("/moved-temporarily"), "/moved-temporarily", nginx_->tls_port()},
  };
  for (const Case& c : kCases) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep ? " kept" : " own"));
      const size_t from = nginx_->AccessLog().size();
      {
        WinHttpKeptSession kept;
        for (int i = 0; i < 2; ++i) {
          WinHttpFetchArgs a;
          a.url = c.url;
          a.keptSession = keep ? &kept : nullptr;
          EXPECT_EQ(WinHttpFetch(a).str(), "<html>index</html>");
          EXPECT_EQ(a.statusOut, 200);
        }
      }
      const std::vector<std::string> hops = Connections(c.port, c.redirect_uri, from, 4);
      const std::vector<std::string> pages = Connections(c.port, "/index.html", from, 4);
      ASSERT_EQ(hops.size(), 2u);
      ASSERT_EQ(pages.size(), 2u);
      for (int i = 0; i < 2; ++i) EXPECT_EQ(hops[i], pages[i]) << "call " << i;
      EXPECT_EQ(hops[0] == hops[1], keep);
    }
  }
}

// A call whose proxy (or agent) differs from the kept handle's goes on a
// handle of its own, leaving the kept one as it was.
TEST_F(KeptConnectionsTest, OtherProxyOrAgentOpensItsOwn) {
  const size_t from = nginx_->AccessLog().size();
  WinHttpKeptSession session;
  WinInetKeptRoot root;
  for (int i = 0; i < 2; ++i) {
    WinHttpFetchArgs direct;
    direct.url = nginx_->Url("/index.html");
    direct.keptSession = &session;
    EXPECT_EQ(WinHttpFetch(direct).str(), "<html>index</html>");
    WinInetFetchArgs plain;
    plain.url = nginx_->Url("/index.html");
    plain.keptRoot = &root;
    EXPECT_FALSE(WinInetFetch(plain).empty());
  }
  // Through nginx as a proxy (it answers the absolute form itself) and with
  // another agent: each on a connection of its own.
  WinHttpFetchArgs proxied;
  proxied.url = nginx_->Url("/index.html");
  proxied.proxy = "127.0.0.1:" + std::to_string(nginx_->port());
  proxied.keptSession = &session;
  EXPECT_EQ(WinHttpFetch(proxied).str(), "<html>index</html>");
  WinInetFetchArgs agent;
  agent.url = nginx_->Url("/index.html");
  agent.headers = "User-Agent: Other/1";
  agent.keptRoot = &root;
  EXPECT_FALSE(WinInetFetch(agent).empty());

  std::vector<std::string> used = Connections(nginx_->port(), "/index.html", from, 6);
  ASSERT_EQ(used.size(), 6u);
  // Kept: calls 1 and 3 (WinHTTP) share one, calls 2 and 4 (WinINet) another;
  // the proxied call and the other agent's each have their own.
  EXPECT_EQ(used[0], used[2]);
  EXPECT_EQ(used[1], used[3]);
  EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), 4u);
}

}  // namespace
}  // namespace cr
