// The Windows layers over winhttp.dll and wininet.dll keep the contracts of
// our interfaces where the system is more lenient (or differs between
// versions): outside text that would add lines to a request is refused, a
// URL's port must be a number, and the raw header block is copied only
// when it fits and a response arrived.
#include <windows.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/winhttp/winhttp_api.h"
#include "http/wininet/wininet_api.h"
#include "support/loopback_server.h"
#include "system/codepage.h"

namespace cr {
namespace {

TEST(WinHttpSystemApiTest, CrackUrlWantsANumericPort) {
  struct Case {
    const char16_t* url;
    bool ok;
    int port;
  } const kCases[] = {
      {u"http://127.0.0.1:8080/news/", true, 8080},
      {u"https://h/", true, 443},
      {u"http://127.0.0.1:8080_1/", false, 0},
      {u"http://h:65536/", false, 0},
      {u"http://h:0/", false, 0},
      {u"http://h:80x/", false, 0},
  };
  const std::unique_ptr<WinHttpApi> made = WinHttpApi::Create(kCodePageGbk);
  WinHttpApi& api = *made;
  for (const auto& c : kCases) {
    WinHttpUrlComponents parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = kWinHttpLengthAsk;
    const std::u16string url = c.url;
    EXPECT_EQ(api.WinHttpCrackUrl(url.c_str(), static_cast<Dword>(url.size()), 0, &parts),
              c.ok)
        << std::string(url.begin(), url.end());
    // The 0 in the refused rows is a filler and is not compared.
    if (c.ok) {
      EXPECT_EQ(parts.nPort, c.port);
    }
  }
}

TEST(WinHttpSystemApiTest, RequestLinesAndHeadersCannotBeExtended) {
  const std::unique_ptr<WinHttpApi> made = WinHttpApi::Create(kCodePageGbk);
  WinHttpApi& api = *made;
  EXPECT_EQ(api.WinHttpOpen(nullptr, kWinHttpAccessTypeNoProxy, u"", nullptr,
                            0x10000000 /* asynchronous */),
            nullptr);
  WinHttpHandle session =
      api.WinHttpOpen(nullptr, kWinHttpAccessTypeNoProxy, u"", nullptr, 0);
  ASSERT_NE(session, nullptr);
  // WinHttpConnect only records the target, so nothing has to listen on port 9.
  WinHttpHandle connection = api.WinHttpConnect(session, u"127.0.0.1", 9, 0);
  ASSERT_NE(connection, nullptr);

  // A line break let through here would end the request line early and make the rest a header. The
  // control character 0x01 and an empty name must be refused too.
  for (const char16_t* object : {u"/a\r\nX-Injected: 1", u"/a?q=\n1", u"/a\x01", u""}) {
    EXPECT_EQ(api.WinHttpOpenRequest(connection, u"GET", object, nullptr, nullptr,
                                     nullptr, 0),
              nullptr);
  }
  // With its space let through, this line would read as method GE and target T.
  EXPECT_EQ(api.WinHttpOpenRequest(connection, u"GE T", u"/", nullptr, nullptr,
                                   nullptr, 0),
            nullptr);
  WinHttpHandle request =
      api.WinHttpOpenRequest(connection, u"GET", u"/a?x=1", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);

  // Only a CR LF pair separates the lines of a block; a lone CR or LF, or a line without a colon,
  // fails the call.
  struct Case {
    const char16_t* block;
    bool ok;
  } const kHeaders[] = {
      {u"X-A: 1\r\nX-B: 2\r\n", true},
      {u"\r\nCookie: a=1\r\n", true},  // empty lines are skipped
      {u"\r\n\r\n", true},
      {u"X-A: 1\nX-Injected: 1", false},
      {u"X-A: 1\rX-Injected: 1", false},
      {u"no colon here", false},
  };
  for (const auto& c : kHeaders) {
    const std::u16string block = c.block;
    SCOPED_TRACE(std::string(block.begin(), block.end()));
    EXPECT_EQ(api.WinHttpAddRequestHeaders(request, block.c_str(),
                                           static_cast<Dword>(block.size()),
                                           kWinHttpAddreqFlagAdd),
              c.ok);
  }
  // Basic authentication joins name and password with a colon and splits at the first one, so a:b
  // with pw would arrive as user a with password b:pw.
  EXPECT_FALSE(api.WinHttpSetCredentials(request, kWinHttpAuthTargetServer,
                                         kWinHttpAuthSchemeBasic, u"a:b", u"pw", nullptr));
  EXPECT_TRUE(api.WinHttpSetCredentials(request, kWinHttpAuthTargetServer,
                                        kWinHttpAuthSchemeBasic, u"ab", u"pw", nullptr));
  // The body goes in one piece.
  EXPECT_FALSE(api.WinHttpSendRequest(request, nullptr, 0, "ab", 2, 5, 0));
  EXPECT_TRUE(api.WinHttpCloseHandle(request));
  EXPECT_TRUE(api.WinHttpCloseHandle(connection));
  EXPECT_TRUE(api.WinHttpCloseHandle(session));
  EXPECT_FALSE(api.WinHttpCloseHandle(nullptr));
}

// Gives each test a running loopback server and a root handle. Request() stores its connection in
// connect_, which TearDown closes, while the request handle it returns is the test's to close.
class WinInetSystemApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    root_ = api_.InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(root_, nullptr);
  }
  // The connection goes before the root it was opened from. A test that closes connect_ itself has
  // to set it to null, or it is closed twice.
  void TearDown() override {
    if (connect_) api_.InternetCloseHandle(connect_);
    api_.InternetCloseHandle(root_);
  }
  // Call it once per test: a second call overwrites connect_ and the first connection is never
  // closed. INTERNET_FLAG_RELOAD makes WinINet ask the server instead of its cache.
  HINTERNET Request(const char* path, uint16_t port) {
    connect_ = api_.InternetConnectA(root_, "127.0.0.1", port, nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 0);
    if (connect_ == nullptr) return nullptr;
    return api_.HttpOpenRequestA(connect_, "GET", path, "HTTP/1.1", nullptr, nullptr,
                                 INTERNET_FLAG_RELOAD, 0);
  }

  // made_ has to stay above api_, because members are initialized in declaration order and api_
  // binds to the object made_ owns.
  std::unique_ptr<WinInetApi> made_ = WinInetApi::Create();
  WinInetApi& api_ = *made_;
  LoopbackServer server_;
  HINTERNET root_ = nullptr;
  HINTERNET connect_ = nullptr;
};

TEST_F(WinInetSystemApiTest, RequestLineTextIsChecked) {
  const uint16_t port = static_cast<uint16_t>(server_.port());
  EXPECT_EQ(Request("/a\r\nX-Injected: 1", port), nullptr);
  // Only the request was refused; the connection behind it is open and is closed here.
  api_.InternetCloseHandle(connect_);
  EXPECT_EQ(api_.InternetConnectA(root_, "127.0.0.1\r\nX: 1", port, nullptr, nullptr,
                                  INTERNET_SERVICE_HTTP, 0, 0),
            nullptr);
  connect_ = nullptr;
}

TEST_F(WinInetSystemApiTest, RawHeadersAreCopiedOnlyWhenTheyFit) {
  server_.Respond("/h", HttpResponse("HTTP/1.1 200 OK", {"X-A: 1"}, "body"));
  HINTERNET request = Request("/h", static_cast<uint16_t>(server_.port()));
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(api_.HttpSendRequestA(request, nullptr, 0, nullptr, 0));

  // The '#' filling shows any byte written by a call that should fail.
  std::string buffer(8, '#');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  EXPECT_FALSE(api_.HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(),
                                   &length, nullptr));
  EXPECT_EQ(buffer, std::string(8, '#'));  // untouched
  ASSERT_GT(length, 8u);

  // The failed call stored the size needed, with the NUL. A buffer of just that size is enough,
  // and on success the length excludes the NUL, hence size + 1 == length.
  std::string fits(length, '#');
  uint32_t size = length;
  ASSERT_TRUE(api_.HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, fits.data(),
                                  &size, nullptr));
  EXPECT_EQ(size + 1, length);
  EXPECT_EQ(fits.compare(0, 15, "HTTP/1.1 200 OK"), 0);
  EXPECT_NE(fits.find("X-A: 1"), std::string::npos);
  EXPECT_EQ(fits[size], '\0');
  api_.InternetCloseHandle(request);
}

TEST_F(WinInetSystemApiTest, NoResponseMeansNoHeaderBlock) {
  // Nothing listens on the port the stopped server had.
  const uint16_t port = static_cast<uint16_t>(server_.port());
  server_.Stop();
  // Opening handles contacts no server, so the missing listener shows only when the request is
  // sent.
  HINTERNET request = Request("/", port);
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(api_.HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  std::string buffer(64, '#');
  uint32_t length = 64;
  EXPECT_FALSE(api_.HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(),
                                   &length, nullptr));
  EXPECT_EQ(buffer, std::string(64, '#'));
  // Preset to 7 so that the zero checked below must come from the call. Returning true with no
  // bytes is accepted as well as returning false.
  uint32_t read = 7;
  char chunk[16];
  EXPECT_FALSE(api_.InternetReadFile(request, chunk, sizeof chunk, &read) && read > 0);
  EXPECT_EQ(read, 0u);
  api_.InternetCloseHandle(request);
}

}  // namespace
}  // namespace cr
