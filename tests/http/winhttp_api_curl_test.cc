// The libcurl form of the WinHTTP functions, called directly: URL
// splitting, handle checks and the contracts of the query and read calls
// that WinHttpFetch relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "http/winhttp/winhttp_api.h"
#include "support/loopback_server.h"
#include "system/codepage.h"

namespace cr {
namespace {

// Widens character by character, so it is right for ASCII only; a char above 0x7F may be negative
// and would turn into a different code unit.
std::u16string U16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Takes a length because the URL components point into the longer URL and have no NUL of their own
// at their end.
std::string Ascii(const char16_t* s, Dword n) {
  std::string out;
  for (Dword i = 0; i < n; ++i) out += static_cast<char>(s[i]);
  return out;
}

// One api for the whole suite, as a caller keeps one.
WinHttpApi& Api() {
  // Created on first use and shared by the tests that call Api(), so a handle that one of them
  // leaves open stays open for the others.
  static const std::unique_ptr<WinHttpApi> api = WinHttpApi::Create(kCodePageGbk);
  return *api;
}

// The path ends at ? or #, whichever comes first, and everything from there is extra: /a#f?x gives
// /a and #f?x. User information ends at the last @, so a@b:c@h:82 gives host h and port 82. A
// missing path stays empty instead of becoming /, the host keeps its case, and an IPv6 address
// keeps its brackets.
TEST(WinHttpCrackUrlTest, SplitsLikeThePlatform) {
  struct Case {
    const char* url;
    int scheme;
    const char* host;
    int port;
    const char* path;
    const char* extra;
  } const kCases[] = {
      {"http://example.com", 1, "example.com", 80, "", ""},
      {"https://example.com/", 2, "example.com", 443, "/", ""},
      {"HTTP://Example.com:8080/a/b?x=1#f", 1, "Example.com", 8080, "/a/b",
       "?x=1#f"},
      {"http://h?x=1", 1, "h", 80, "", "?x=1"},
      {"http://h#top", 1, "h", 80, "", "#top"},
      {"http://h/a#f?x", 1, "h", 80, "/a", "#f?x"},
      {"http://user:pw@h:81/p", 1, "h", 81, "/p", ""},
      {"http://user:pw@h/p", 1, "h", 80, "/p", ""},
      {"http://a@b:c@h:82/p?q", 1, "h", 82, "/p", "?q"},
      {"http://[::1]:8080/p", 1, "[::1]", 8080, "/p", ""},
      {"https://h:65535/a b", 2, "h", 65535, "/a b", ""},
      {"http://h:1", 1, "h", 1, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    // `url` has to outlive the checks below, since the components point into it.
    std::u16string url = U16(c.url);
    WinHttpUrlComponents parts;
    // Each length set here asks for one component; with no buffer given, the call sets the pointer
    // and the real length.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = kWinHttpLengthAsk;
    ASSERT_TRUE(Api().WinHttpCrackUrl(url.c_str(),
                                      static_cast<Dword>(url.size()), 0, &parts));
    EXPECT_EQ(parts.nScheme, c.scheme);
    EXPECT_EQ(Ascii(parts.lpszHostName, parts.dwHostNameLength), c.host);
    EXPECT_EQ(parts.nPort, c.port);
    EXPECT_EQ(Ascii(parts.lpszUrlPath, parts.dwUrlPathLength), c.path);
    EXPECT_EQ(Ascii(parts.lpszExtraInfo, parts.dwExtraInfoLength), c.extra);
    EXPECT_EQ(parts.lpszUserName, nullptr);  // not asked for
  }
}

// Refused are other schemes, a missing host, ports outside 1 to 65535 or not made of digits alone,
// and spaces, backslashes or control characters in the host. An IPv6 address needs its closing
// bracket.
TEST(WinHttpCrackUrlTest, RefusesWhatIsNoWebAddress) {
  const char* const kCases[] = {
      "",
      "example.com/a",
      "ftp://h/",
      "file:///etc/passwd",
      "javascript://h/",
      "http:/h/",
      "http://",
      "http:///p",
      "http://:80/",
      "http://h:0/",
      "http://h:65536/",
      "http://h:8080_1/",
      "http://h:-1/",
      "http://h:123456/",
      "http://a b/",
      "http://a\\b/",
      "http://a\x7f/",
      "http://a\x01/",
      "http://[::1/",
  };
  for (const char* c : kCases) {
    SCOPED_TRACE(c);
    std::u16string url = U16(c);
    WinHttpUrlComponents parts;
    parts.dwHostNameLength = kWinHttpLengthAsk;
    EXPECT_FALSE(Api().WinHttpCrackUrl(url.c_str(),
                                       static_cast<Dword>(url.size()), 0, &parts));
  }
  // The URL is one that splits well, so the wrong structure size is the only reason to refuse. A
  // length of 0 means the text ends at its NUL.
  WinHttpUrlComponents wrong_size;
  wrong_size.dwStructSize = 4;
  EXPECT_FALSE(Api().WinHttpCrackUrl(u"http://h/", 0, 0, &wrong_size));
}

// The length field is the capacity going in and a count coming out. Four units hold abc and its
// NUL, and success reports 3. With a capacity of 3 the call fails and reports the 4 units needed.
TEST(WinHttpCrackUrlTest, CopiesIntoCallerBuffers) {
  char16_t host[4];
  WinHttpUrlComponents parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 4;
  ASSERT_TRUE(Api().WinHttpCrackUrl(u"http://abc/x", 0, 0, &parts));
  EXPECT_EQ(std::u16string(host), u"abc");
  EXPECT_EQ(parts.dwHostNameLength, 3u);

  parts.dwHostNameLength = 3;  // no room for the NUL
  EXPECT_FALSE(Api().WinHttpCrackUrl(u"http://abc/x", 0, 0, &parts));
  EXPECT_EQ(parts.dwHostNameLength, 4u);
}

// Each test gets its own server, session and connection from the shared api, and closes the
// request handles it opens itself.
class WinHttpCurlHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    session_ = Api().WinHttpOpen(nullptr, kWinHttpAccessTypeNoProxy, u"",
                                 nullptr, 0);
    ASSERT_NE(session_, nullptr);
    connection_ = Api().WinHttpConnect(
        session_, u"127.0.0.1", static_cast<std::uint16_t>(server_.port()), 0);
    ASSERT_NE(connection_, nullptr);
  }
  // A test that closes these early sets them to null, and closing null merely returns false.
  void TearDown() override {
    Api().WinHttpCloseHandle(connection_);
    Api().WinHttpCloseHandle(session_);
  }
  WinHttpHandle Request(const char16_t* path) {
    return Api().WinHttpOpenRequest(connection_, u"GET", path, nullptr,
                                    nullptr, nullptr, 0);
  }

  LoopbackServer server_;
  WinHttpHandle session_ = nullptr;
  WinHttpHandle connection_ = nullptr;
};

// Sizes are in bytes and each UTF-16 unit takes two. The header block here has 44 units, so the
// call asks for (44 + 1) * 2 = 90 bytes with the NUL, and reports 88 without it once it has copied
// the text.
TEST_F(WinHttpCurlHandlesTest, HeaderQueryTellsTheSizeThenFills) {
  server_.Respond("/q", "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 0\r\n\r\n");
  WinHttpHandle r = Request(u"/q");
  ASSERT_NE(r, nullptr);
  Dword size = 0;
  EXPECT_FALSE(Api().WinHttpQueryHeaders(r, kWinHttpQueryRawHeadersCrlf,
                                         nullptr, nullptr, &size, nullptr));
  ASSERT_TRUE(Api().WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(Api().WinHttpReceiveResponse(r, nullptr));

  std::u16string expected = u"HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 0\r\n\r\n";
  EXPECT_FALSE(Api().WinHttpQueryHeaders(r, kWinHttpQueryRawHeadersCrlf,
                                         nullptr, nullptr, &size, nullptr));
  EXPECT_EQ(size, (expected.size() + 1) * 2);
  // Filled with x so that the comparison below ends at `expected` only if the call wrote the NUL.
  std::vector<char16_t> buffer(size / 2, u'x');
  Dword small = size - 2;
  EXPECT_FALSE(Api().WinHttpQueryHeaders(r, kWinHttpQueryRawHeadersCrlf,
                                         nullptr, buffer.data(), &small, nullptr));
  EXPECT_EQ(small, size);
  ASSERT_TRUE(Api().WinHttpQueryHeaders(r, kWinHttpQueryRawHeadersCrlf,
                                        nullptr, buffer.data(), &size, nullptr));
  EXPECT_EQ(std::u16string(buffer.data()), expected);
  EXPECT_EQ(size, expected.size() * 2);
  EXPECT_FALSE(Api().WinHttpQueryHeaders(r, 19, nullptr, buffer.data(), &size,
                                         nullptr));  // other levels: no
  EXPECT_TRUE(Api().WinHttpCloseHandle(r));
}

TEST_F(WinHttpCurlHandlesTest, SmallReadsAndAnyClosingOrder) {
  std::string body(10000, 'z');
  // The NUL in the middle shows that the data is handled by count and not as a C string.
  body[5000] = '\0';
  server_.Respond("/big", HttpResponse("HTTP/1.1 200 OK", {}, body));
  WinHttpHandle r = Request(u"/big");
  ASSERT_NE(r, nullptr);
  // The session and the connection may go first; the request keeps what
  // it needs.
  EXPECT_TRUE(Api().WinHttpCloseHandle(connection_));
  EXPECT_TRUE(Api().WinHttpCloseHandle(session_));
  connection_ = session_ = nullptr;
  ASSERT_TRUE(Api().WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(Api().WinHttpReceiveResponse(r, nullptr));
  std::string got;
  // An available count of 0 marks the end of the body. Each read takes at most 7 bytes, so 10000
  // bytes need at least 1429 reads.
  for (;;) {
    Dword n = 0;
    ASSERT_TRUE(Api().WinHttpQueryDataAvailable(r, &n));
    if (n == 0) break;
    char piece[7];
    Dword read = 0;
    ASSERT_TRUE(Api().WinHttpReadData(r, piece, sizeof(piece), &read));
    got.append(piece, read);
  }
  EXPECT_EQ(got, body);
  EXPECT_TRUE(Api().WinHttpCloseHandle(r));
  EXPECT_FALSE(Api().WinHttpCloseHandle(r));  // closed handles are unknown
}

// Requests of one thread share a driver; each must still see its own
// body and its own end, however their reads interleave.
TEST_F(WinHttpCurlHandlesTest, RequestsInFlightTogether) {
  // The limits, in milliseconds, end a wait for data that never comes, so a failure does not hang
  // the test.
  ASSERT_TRUE(Api().WinHttpSetTimeouts(session_, 2000, 2000, 2000, 2000));
  std::string big(300000, 'b');
  server_.Respond("/a", HttpResponse("HTTP/1.1 200 OK", {}, "small a"));
  server_.Respond("/b", HttpResponse("HTTP/1.1 200 OK", {}, big));
  // Promises 99 bytes and sends 3, so the body is cut short.
  server_.Respond("/c", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\ncut");
  const char16_t* paths[] = {u"/a", u"/b", u"/c"};
  WinHttpHandle r[3];
  // All three are sent before a response is received, and they are received in reverse order, so
  // none may depend on being served first.
  for (int i = 0; i < 3; ++i) {
    r[i] = Request(paths[i]);
    ASSERT_NE(r[i], nullptr);
    ASSERT_TRUE(Api().WinHttpSendRequest(r[i], nullptr, 0, nullptr, 0, 0, 0));
  }
  for (int i = 2; i >= 0; --i) ASSERT_TRUE(Api().WinHttpReceiveResponse(r[i], nullptr));
  std::string got[3];
  bool ended[3] = {false, false, false};
  bool broke[3] = {false, false, false};
  // The cap on rounds turns a request that never ends into a failed check instead of an endless
  // loop. One read per request and round interleaves the bodies; the 300000 bytes of /b need at
  // least 74 reads of 4096.
  for (int round = 0; round < 10000 && !(ended[0] && ended[1] && ended[2]); ++round) {
    for (int i = 0; i < 3; ++i) {
      if (ended[i]) continue;
      Dword n = 0;
      // This call has to succeed for the cut body as well: the break is reported by the read,
      // after the 3 bytes that did arrive.
      ASSERT_TRUE(Api().WinHttpQueryDataAvailable(r[i], &n));
      if (n == 0) {
        ended[i] = true;
        continue;
      }
      char piece[4096];
      Dword read = 0;
      if (!Api().WinHttpReadData(r[i], piece, std::min<Dword>(n, sizeof(piece)), &read)) {
        ended[i] = broke[i] = true;
        continue;
      }
      got[i].append(piece, read);
    }
  }
  EXPECT_EQ(got[0], "small a");
  EXPECT_EQ(got[1], big);
  EXPECT_EQ(got[2], "cut");
  EXPECT_FALSE(broke[0]);
  EXPECT_FALSE(broke[1]);
  EXPECT_TRUE(broke[2]);
  for (WinHttpHandle h : r) EXPECT_TRUE(Api().WinHttpCloseHandle(h));
}

// A request opened to throw its body away counts the bytes as they come
// and writes none: the count is the body's own (a redirect's body not in
// it), and a body cut short still ends in a failed read.
TEST_F(WinHttpCurlHandlesTest, DiscardedBodyIsCountedNotWritten) {
  ASSERT_TRUE(Api().WinHttpSetTimeouts(session_, 2000, 2000, 2000, 2000));
  const std::string big(300000, 'b');
  server_.Respond("/big", HttpResponse("HTTP/1.1 200 OK", {}, big));
  server_.Respond("/chunked", HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                           ChunkedBody(big, 7000)));
  server_.Respond("/moved", HttpResponse("HTTP/1.1 302 Found", {"Location: /big"},
                                         std::string(5000, 'r')));
  server_.Respond("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\ncut");
  // Neither the chunk framing of /chunked nor the 5000 bytes of the redirect may show up in the
  // counts: both rows expect 300000.
  const struct Case {
    const char16_t* path;
    size_t count;
    bool broke;
  } kCases[] = {
      {u"/big", big.size(), false},
      {u"/chunked", big.size(), false},
      {u"/moved", big.size(), false},
      {u"/cut", 3, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    WinHttpHandle r = Api().WinHttpOpenRequest(connection_, u"GET", c.path, nullptr, nullptr,
                                               nullptr, kCrRequestDiscardBody);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(Api().WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(Api().WinHttpReceiveResponse(r, nullptr));
    size_t count = 0;
    bool broke = false;
    char piece[4096];
    // No body holds an x, so the 4096 counted at the end prove that the reads left the buffer
    // alone.
    std::fill(std::begin(piece), std::end(piece), 'x');
    for (int round = 0; round < 10000; ++round) {
      Dword n = 0;
      ASSERT_TRUE(Api().WinHttpQueryDataAvailable(r, &n));
      if (n == 0) break;
      Dword read = 0;
      if (!Api().WinHttpReadData(r, piece, std::min<Dword>(n, sizeof(piece)), &read)) {
        broke = true;
        break;
      }
      ASSERT_LE(read, std::min<Dword>(n, sizeof(piece)));
      count += read;
    }
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(broke, c.broke);
    EXPECT_EQ(std::count(std::begin(piece), std::end(piece), 'x'), 4096);
    EXPECT_TRUE(Api().WinHttpCloseHandle(r));
  }
}

TEST_F(WinHttpCurlHandlesTest, RefusesBadArguments) {
  WinHttpHandle r = Request(u"/");
  ASSERT_NE(r, nullptr);
  // The options are passed by address. A 4-byte value given with size 2 is refused for its size,
  // 0x40 for its unknown bits.
  Dword one = 1, junk = 0x40;
  // The calls run while this array is being filled, in the order listed; the loop afterwards only
  // looks at the results. `ok` is true where a call was accepted, so each must be false.
  struct Case {
    const char* what;
    bool ok;
  } const kCases[] = {
      {"close null", Api().WinHttpCloseHandle(nullptr)},
      {"timeouts on a request", Api().WinHttpSetTimeouts(r, 1, 1, 1, 1)},
      {"timeouts below -1", Api().WinHttpSetTimeouts(session_, -2, 1, 1, 1)},
      {"request on a session",
       Api().WinHttpOpenRequest(session_, u"GET", u"/", nullptr, nullptr,
                                nullptr, 0) != nullptr},
      {"verb with a space",
       Api().WinHttpOpenRequest(connection_, u"GET /x", u"/", nullptr, nullptr,
                                nullptr, 0) != nullptr},
      {"path with a tab",
       Api().WinHttpOpenRequest(connection_, u"GET", u"/a\tb", nullptr, nullptr,
                                nullptr, 0) != nullptr},
      {"host with a slash",
       Api().WinHttpConnect(session_, u"h/x", 80, 0) != nullptr},
      {"option of 2 bytes",
       Api().WinHttpSetOption(r, kWinHttpOptionDisableFeature, &one, 2)},
      {"unknown feature bits",
       Api().WinHttpSetOption(r, kWinHttpOptionDisableFeature, &junk, 4)},
      {"unknown option", Api().WinHttpSetOption(r, 12345, &one, 4)},
      {"user name with ':'",
       Api().WinHttpSetCredentials(r, kWinHttpAuthTargetServer,
                                   kWinHttpAuthSchemeBasic, u"a:b", u"p",
                                   nullptr)},
      {"scheme other than Basic",
       Api().WinHttpSetCredentials(r, kWinHttpAuthTargetServer, 2, u"a", u"p",
                                   nullptr)},
      {"header without a colon",
       Api().WinHttpAddRequestHeaders(r, u"NoColon", 0xFFFFFFFFu,
                                      kWinHttpAddreqFlagAdd)},
      {"proxy list with a bad port",
       Api().WinHttpOpen(nullptr, kWinHttpAccessTypeNamedProxy, u"http=h:99999",
                         nullptr, 0) != nullptr},
      {"receive before send", Api().WinHttpReceiveResponse(r, nullptr)},
  };
  for (const auto& c : kCases) EXPECT_FALSE(c.ok) << c.what;
  EXPECT_TRUE(Api().WinHttpCloseHandle(r));
}

// Many handles open at once, closed in an order that leaves gaps all over
// the api's table: every live handle still answers as what it is, and every
// closed one is refused, also when it is closed again.
TEST(WinHttpCurlHandleTableTest, LiveHandlesAnswerAndClosedOnesAreRefused) {
  // An api of its own, so that the table holds just the handles of this test.
  const std::unique_ptr<WinHttpApi> api = WinHttpApi::Create(kCodePageGbk);
  std::vector<WinHttpHandle> sessions, connections;
  for (int i = 0; i < 300; ++i) {
    sessions.push_back(api->WinHttpOpen(nullptr, kWinHttpAccessTypeNoProxy, u"", nullptr,
                                        i % 2 == 0 ? 0 : kCrOpenNoKeptConnections));
    ASSERT_NE(sessions.back(), nullptr);
    connections.push_back(api->WinHttpConnect(sessions.back(), u"127.0.0.1", 80, 0));
    ASSERT_NE(connections.back(), nullptr);
  }
  // Only a live session accepts timeouts. The connection checks must fail whether the session is
  // open or not.
  auto expect_live = [&](size_t i, bool live) {
    EXPECT_EQ(api->WinHttpSetTimeouts(sessions[i], 1, 1, 1, 1), live) << i;
    // A connection handle is never taken for a session, nor the reverse.
    EXPECT_FALSE(api->WinHttpSetTimeouts(connections[i], 1, 1, 1, 1)) << i;
    EXPECT_EQ(api->WinHttpConnect(connections[i], u"h", 80, 0), nullptr) << i;
  };
  // Closes sessions 0, 3, 6 and so on, 100 of the 300, while their connections stay open.
  for (size_t i = 0; i < sessions.size(); i += 3) EXPECT_TRUE(api->WinHttpCloseHandle(sessions[i]));
  for (size_t i = 0; i < sessions.size(); ++i) expect_live(i, i % 3 != 0);
  // The sessions closed above are refused now, yet each connection still closes, including those
  // whose session went first.
  for (size_t i = 0; i < sessions.size(); ++i) {
    EXPECT_EQ(api->WinHttpCloseHandle(sessions[i]), i % 3 != 0) << i;
    EXPECT_TRUE(api->WinHttpCloseHandle(connections[i])) << i;
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    EXPECT_FALSE(api->WinHttpCloseHandle(sessions[i])) << i;
    EXPECT_FALSE(api->WinHttpCloseHandle(connections[i])) << i;
  }
  // Open flag 0x4 is refused, and no handle comes back.
  EXPECT_EQ(api->WinHttpOpen(nullptr, kWinHttpAccessTypeNoProxy, u"", nullptr, 0x4), nullptr);
}

}  // namespace
}  // namespace cr
