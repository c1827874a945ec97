// The WinINet functions over libcurl, against the recording loopback
// server: what goes on the wire, the api's cookie store, redirects,
// the raw header query and the refusals that keep outside text from
// changing a request.
#include "http/wininet/wininet_api.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace cr {
namespace {

class WinInetCurlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // Opens root, connection and request handles for `path` on the server.
  bool Open(const char* path, uint32_t flags, const char* verb = "GET",
            const char* agent = "test-agent", const char* host = "127.0.0.1") {
    root_ = api_.InternetOpenA(agent, INTERNET_OPEN_TYPE_DIRECT, nullptr,
                               nullptr, 0);
    if (root_ == nullptr) return false;
    connect_ = api_.InternetConnectA(root_, host,
                                     static_cast<uint16_t>(server_.port()),
                                     nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                     0, 0);
    if (connect_ == nullptr) return false;
    request_ = api_.HttpOpenRequestA(connect_, verb, path, "HTTP/1.1",
                                     nullptr, nullptr, flags, 0);
    return request_ != nullptr;
  }

  bool Send(const std::string& headers, const char* body = nullptr) {
    return api_.HttpSendRequestA(request_, headers.data(),
                                 static_cast<uint32_t>(headers.size()), body,
                                 body ? static_cast<uint32_t>(std::strlen(body)) : 0);
  }

  // Every body byte the reads deliver; *ok is the last read's result.
  std::string ReadAll(bool* ok = nullptr) {
    std::string body;
    char buffer[7];  // small on purpose: the body comes in pieces
    for (;;) {
      uint32_t n = 99;
      bool r = api_.InternetReadFile(request_, buffer, sizeof(buffer), &n);
      if (ok != nullptr) *ok = r;
      if (n == 0) break;
      body.append(buffer, n);
    }
    return body;
  }

  std::string RawHeaders() {
    char buffer[5000];
    uint32_t length = sizeof(buffer);
    if (!api_.HttpQueryInfoA(request_, HTTP_QUERY_RAW_HEADERS_CRLF, buffer,
                             &length, nullptr)) {
      return "(failed)";
    }
    EXPECT_EQ(std::strlen(buffer), length);
    return std::string(buffer, length);
  }

  void TearDown() override {
    if (root_ != nullptr) {
      EXPECT_TRUE(api_.InternetCloseHandle(root_));
    }
  }

  std::unique_ptr<WinInetApi> made_ = WinInetApi::Create();
  WinInetApi& api_ = *made_;
  LoopbackServer server_;
  HINTERNET root_ = nullptr;
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
};

TEST_F(WinInetCurlTest, SendsTheBlockAsGivenWithOnlyFramingHeadersAdded) {
  server_.Respond("/p?q=1", HttpResponse("HTTP/1.1 200 OK", {}, "hello"));
  ASSERT_TRUE(Open("/p?q=1", INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES,
                   "POST"));
  ASSERT_TRUE(Send("Referer: http://x/\r\nX-Empty:\r\nAccept-Language: zh-cn",
                   "a=1&b=2"));
  EXPECT_EQ(ReadAll(), "hello");
  ASSERT_EQ(server_.Requests().size(), 1u);
  const RecordedRequest r = server_.Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/p?q=1");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.body, "a=1&b=2");
  EXPECT_EQ(r.Header("User-Agent"), "test-agent");
  EXPECT_EQ(r.Header("Content-Length"), "7");
  // No Accept, Expect, Content-Type or Accept-Encoding of curl's own; the
  // empty header is sent, not dropped.
  EXPECT_EQ(r.HeaderNames(),
            (std::vector<std::string>{"Host", "User-Agent", "Referer",
                                      "X-Empty", "Accept-Language",
                                      "Content-Length"}));
}

TEST_F(WinInetCurlTest, HeadWithBodySendsItAndDoesNotWaitForOne) {
  // The answer announces a length, as HEAD answers do, and holds the
  // connection open: a client that waited for the body would stall.
  server_.Respond("/h", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                  RouteOptions{.hold_open_ms = 5000});
  ASSERT_TRUE(Open("/h", INTERNET_FLAG_NO_COOKIES, "HEAD"));
  ASSERT_TRUE(Send("", "x=1"));
  bool ok = false;
  EXPECT_EQ(ReadAll(&ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(RawHeaders(), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "HEAD");
  EXPECT_EQ(server_.Requests()[0].body, "x=1");
}

TEST_F(WinInetCurlTest, RawHeadersOfFinalHopAndBufferRules) {
  server_.Respond("/a", "HTTP/1.1 302 Found\r\nLocation: /b\r\n"
                        "Content-Length: 3\r\n\r\nabc");
  server_.Respond("/b", "HTTP/1.1 200 OK\nContent-Length: 2\nX-A: 1\n\nok");
  ASSERT_TRUE(Open("/a", INTERNET_FLAG_NO_COOKIES));
  ASSERT_TRUE(Send(""));
  EXPECT_EQ(ReadAll(), "ok");
  // Bare-LF lines are reported with CRLF.
  const std::string block = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A: 1\r\n\r\n";
  EXPECT_EQ(RawHeaders(), block);

  // Too small: the buffer stays as it was and the needed size comes back.
  char small[10];
  std::memset(small, '#', sizeof(small));
  uint32_t length = sizeof(small);
  EXPECT_FALSE(api_.HttpQueryInfoA(request_, HTTP_QUERY_RAW_HEADERS_CRLF,
                                   small, &length, nullptr));
  EXPECT_EQ(length, block.size() + 1);
  EXPECT_EQ(std::string(small, sizeof(small)), std::string(10, '#'));
  // Exactly the block and its NUL fits.
  std::string exact(block.size() + 1, '#');
  length = static_cast<uint32_t>(exact.size());
  EXPECT_TRUE(api_.HttpQueryInfoA(request_, HTTP_QUERY_RAW_HEADERS_CRLF,
                                  exact.data(), &length, nullptr));
  EXPECT_EQ(length, block.size());
  // Other information levels are not offered.
  length = sizeof(small);
  EXPECT_FALSE(api_.HttpQueryInfoA(request_, 21, small, &length, nullptr));
}

TEST_F(WinInetCurlTest, NoAutoRedirectStopsAtTheRedirect) {
  server_.Respond("/a", "HTTP/1.1 301 Moved\r\nLocation: /b\r\n"
                        "Content-Length: 3\r\n\r\nabc");
  ASSERT_TRUE(Open("/a", INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES));
  ASSERT_TRUE(Send(""));
  EXPECT_EQ(ReadAll(), "abc");
  EXPECT_EQ(RawHeaders().substr(0, 21), "HTTP/1.1 301 Moved\r\nL");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(WinInetCurlTest, RefusesBlocksThatWouldAddLinesOrRequests) {
  const char* kBlocks[] = {
      "A: 1\nB: 2",          // bare LF
      "A: 1\rB: 2",          // bare CR
      "A: 1\r\nB: 2\r",      // CR at the end
      "A: 1\r\nno colon",    // not a header line
  };
  server_.Respond("/x", HttpResponse("HTTP/1.1 200 OK", {}, "x"));
  for (const char* block : kBlocks) {
    SCOPED_TRACE(block);
    ASSERT_TRUE(Open("/x", INTERNET_FLAG_NO_COOKIES));
    EXPECT_FALSE(Send(block));
    bool ok = true;
    EXPECT_EQ(ReadAll(&ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(RawHeaders(), "(failed)");
    EXPECT_TRUE(api_.InternetCloseHandle(root_));
    root_ = nullptr;
  }
  // A NUL inside the given length ends the line early: refused as well.
  ASSERT_TRUE(Open("/x", INTERNET_FLAG_NO_COOKIES));
  EXPECT_FALSE(Send(std::string("A: 1\0B: 2", 9)));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WinInetCurlTest, RefusesArgumentsThatCannotGoIntoARequest) {
  EXPECT_EQ(api_.InternetOpenA("a\r\nX-Evil: 1", INTERNET_OPEN_TYPE_DIRECT,
                               nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(api_.InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, nullptr, "", 0),
            nullptr);
  EXPECT_EQ(api_.InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, "h:99999", "", 0),
            nullptr);
  EXPECT_EQ(api_.InternetOpenA("a", 7, nullptr, nullptr, 0), nullptr);
  root_ = api_.InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(root_, nullptr);
  for (const char* host : {"", "a b", "user@127.0.0.1", "h/x", "h?x"}) {
    EXPECT_EQ(api_.InternetConnectA(root_, host, 80, nullptr, nullptr,
                                    INTERNET_SERVICE_HTTP, 0, 0), nullptr)
        << host;
  }
  connect_ = api_.InternetConnectA(root_, "127.0.0.1", 80, nullptr, nullptr,
                                   INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(connect_, nullptr);
  EXPECT_EQ(api_.HttpOpenRequestA(connect_, "GET", "/a\r\nX: 1", "HTTP/1.1",
                                  nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(api_.HttpOpenRequestA(connect_, "GET /x", "/", "HTTP/1.1",
                                  nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(api_.HttpOpenRequestA(connect_, "GET", "/", "HTTP/9", nullptr,
                                  nullptr, 0, 0), nullptr);
  request_ = api_.HttpOpenRequestA(connect_, "GET", "/", "HTTP/1.1", nullptr,
                                   nullptr, 0, 0);
  ASSERT_NE(request_, nullptr);
  // Certificate checks cannot be switched off through the security flags.
  const uint32_t ignore_unknown_ca = 0x100;
  EXPECT_FALSE(api_.InternetSetOptionA(request_, INTERNET_OPTION_SECURITY_FLAGS,
                                       &ignore_unknown_ca, 4));
  const uint32_t redirects = SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                             SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP;
  EXPECT_TRUE(api_.InternetSetOptionA(request_, INTERNET_OPTION_SECURITY_FLAGS,
                                      &redirects, 4));
  EXPECT_FALSE(api_.InternetSetOptionA(request_, INTERNET_OPTION_SECURITY_FLAGS,
                                       &redirects, 2));
}

TEST_F(WinInetCurlTest, ObjectNameBecomesOneRequestTarget) {
  struct Case {
    const char* object;
    const char* target;
  };
  const Case kCases[] = {
      {"/a b\t?c d", "/a%20b%09?c%20d"},  // the request line stays one line
      {"/A?q=1#f", "/A?q=1"},             // fragments are not sent
      {"x", "/x"},
      {"/\xC0\xB8\xC4\xBF/", "/%C0%B8%C4%BF/"},  // GBK bytes, escaped
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.object);
    server_.ClearRequests();
    ASSERT_TRUE(Open(c.object, INTERNET_FLAG_NO_COOKIES));
    ASSERT_TRUE(Send(""));
    ReadAll();
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].target, c.target);
    EXPECT_TRUE(api_.InternetCloseHandle(root_));
    root_ = nullptr;
  }
}

TEST_F(WinInetCurlTest, ClosingAParentClosesItsChildren) {
  ASSERT_TRUE(Open("/", 0));
  EXPECT_TRUE(api_.InternetCloseHandle(root_));
  root_ = nullptr;
  EXPECT_FALSE(api_.InternetCloseHandle(request_));
  EXPECT_FALSE(api_.InternetCloseHandle(connect_));
  EXPECT_FALSE(Send(""));
  EXPECT_FALSE(api_.InternetCloseHandle(nullptr));
}

TEST_F(WinInetCurlTest, StalledTransferEndsAtTheReceiveTimeout) {
  // Announces 10 bytes, sends 4, then goes silent for far longer than the
  // receive time-out set on the root handle.
  server_.Respond("/slow", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart",
                  RouteOptions{.hold_open_ms = 8000});
  root_ = api_.InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  const uint32_t one_second = 1000;
  ASSERT_TRUE(api_.InternetSetOptionA(root_, INTERNET_OPTION_RECEIVE_TIMEOUT,
                                      &one_second, 4));
  connect_ = api_.InternetConnectA(root_, "127.0.0.1",
                                   static_cast<uint16_t>(server_.port()),
                                   nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  request_ = api_.HttpOpenRequestA(connect_, "GET", "/slow", "HTTP/1.1",
                                   nullptr, nullptr, INTERNET_FLAG_NO_COOKIES, 0);
  ASSERT_NE(request_, nullptr);
  // The headers arrived, so the send succeeds; the reads deliver what came
  // and then report the failure.
  EXPECT_TRUE(Send(""));
  bool ok = true;
  EXPECT_EQ(ReadAll(&ok), "part");
  EXPECT_FALSE(ok);
}

TEST_F(WinInetCurlTest, TheApisCookieStoreUnlessNoCookies) {
  server_.Respond("/set", HttpResponse("HTTP/1.1 200 OK",
                                       {"Set-Cookie: wi_store=v1; Path=/"}, ""));
  server_.Respond("/set-private",
                  HttpResponse("HTTP/1.1 200 OK",
                               {"Set-Cookie: wi_private=v2; Path=/"}, ""));
  // The store is shared by every handle of the api, so other cookies for
  // this host may ride along; only these two names are checked.
  struct Step {
    const char* path;
    uint32_t flags;
    bool store_cookie_sent;
  };
  const Step kSteps[] = {
      {"/set", 0, false},
      {"/next", 0, true},                          // sent from the store
      {"/next", INTERNET_FLAG_NO_COOKIES, false},  // not sent
      {"/set-private", INTERNET_FLAG_NO_COOKIES, false},  // not recorded
      {"/next", 0, true},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.path);
    server_.ClearRequests();
    // "localhost": cookies stored for it never reach the requests to
    // 127.0.0.1 that other tests check header by header.
    ASSERT_TRUE(Open(step.path, step.flags, "GET", "a", "localhost"));
    ASSERT_TRUE(Send(""));
    ReadAll();
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string cookie = server_.Requests()[0].Header("Cookie");
    EXPECT_EQ(cookie.find("wi_store=v1") != std::string::npos,
              step.store_cookie_sent) << cookie;
    EXPECT_EQ(cookie.find("wi_private"), std::string::npos) << cookie;
    EXPECT_TRUE(api_.InternetCloseHandle(root_));
    root_ = nullptr;
  }
}

// serve makes an api for each site it runs and watch one for each
// command: what an api holds, its cookie store included, is given back
// when it goes, so a daemon that makes thousands keeps none of them.
TEST(WinInetCurlLifetimeTest, AnApiGivesBackItsCookieStore) {
  WinInetApi::Create();  // libcurl's own one-time set-up is not counted
  const auto inUse = [] { return static_cast<long long>(mallinfo2().uordblks); };
  const long long before = inUse();
  constexpr int kApis = 1000;
  for (int i = 0; i < kApis; ++i) WinInetApi::Create();
  // A store is several hundred bytes; a few bytes per api are noise.
  EXPECT_LT(inUse() - before, 64LL * kApis);
}

}  // namespace
}  // namespace cr
