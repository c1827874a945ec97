// WinHttpFetch over the libcurl layer against the recording loopback
// server: the request as it appears on the wire (request line, header block
// and its order, body) and the outputs made from scripted responses, byte
// for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/winhttp/fetch.h"
#include "support/failing_winhttp.h"
#include "support/fake_desktop.h"
#include "support/loopback_server.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

const char kUserAgent[] =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
    "Trident/5.0)\r\n";
const char kAccept[] = "Accept: text/html, application/xhtml+xml, */*\r\n";
const char kEncoding[] = "Accept-Encoding: identity\r\n";
const char kLanguage[] = "Accept-Language: zh-cn\r\n";
const char kFormType[] = "Content-Type: application/x-www-form-urlencoded\r\n";
const char kNoCache[] = "Cache-Control: no-cache\r\n";

std::string Utf8(const Text& t) { return TextToUtf8(t); }

// The outputs a fetch makes of the response headers, and how it ended.
void ExpectSameOutputs(const WinHttpFetchArgs& a, const WinHttpFetchArgs& b) {
  EXPECT_EQ(a.errorOut, b.errorOut);
  EXPECT_EQ(a.messageOut, b.messageOut);
  EXPECT_EQ(a.statusOut, b.statusOut);
  EXPECT_EQ(a.headersOut, b.headersOut);
  EXPECT_EQ(a.locationOut, b.locationOut);
  EXPECT_EQ(a.cookiesOut, b.cookiesOut);
}

class WinHttpWireTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  std::string Host() const {
    return "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  }
  WinHttpFetchArgs Args(const std::string& path) {
    WinHttpFetchArgs a;
    a.url = server_.Url(path);
    return a;
  }
  RecordedRequest Only() {
    auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest() : requests.back();
  }

  FakeDesktop desktop_;
  LoopbackServer server_;
};

TEST_F(WinHttpWireTest, MethodTableAndDefaultHeaderBlock) {
  struct Case {
    int method;
    const char* verb;
  } const kCases[] = {{0, "GET"},     {1, "POST"},   {2, "HEAD"},
                      {3, "PUT"},     {4, "OPTIONS"}, {5, "DELETE"},
                      {6, "TRACE"},   {7, "CONNECT"}, {8, "GET"},
                      {9, "GET"},     {-1, "GET"}};
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "x"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    server_.ClearRequests();
    WinHttpFetchArgs a = Args("/m");
    a.method = c.method;
    WinHttpFetch(a);
    RecordedRequest r = Only();
    EXPECT_EQ(r.method, c.verb);
    EXPECT_EQ(r.target, "/m");
    std::string block = Host() + kUserAgent + kAccept + kEncoding + kLanguage;
    if (c.method == 1) block += kFormType;
    block += kNoCache;
    // The framing a POST needs; no other verb without a body gets one.
    if (c.method == 1) block += "Content-Length: 0\r\n";
    EXPECT_EQ(r.header_block, block);
  }
}

TEST_F(WinHttpWireTest, RequestTargetFromTheUrl) {
  struct Case {
    std::string suffix;
    std::string target;
  } const kCases[] = {
      {"", "/"},
      {"?x=1", "/"},  // a query straight after the host goes with the empty path
      {"/a?x=1#f", "/a?x=1#f"},
      {"/a/b.html", "/a/b.html"},
      {"/a b?q=c d", "/a%20b?q=c%20d"},
      // Code page 936 text travels as escaped UTF-8.
      {TextToUtf8(Text("/\xD6\xD0.html")), "/%E4%B8%AD.html"},
      // Addresses longer than the room a short one is handled in: the
      // whole address, the path alone, the path and its query together.
      {"/" + std::string(400, 'a') + "?" + std::string(300, 'q'),
       "/" + std::string(400, 'a') + "?" + std::string(300, 'q')},
      {"/" + std::string(200, 'b') + "?" + std::string(100, 'q') + " z",
       "/" + std::string(200, 'b') + "?" + std::string(100, 'q') + "%20z"},
      {"/" + std::string(230, 'c') + "?x=1", "/" + std::string(230, 'c') + "?x=1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.suffix.substr(0, 40));
    server_.ClearRequests();
    WinHttpFetchArgs a;
    a.url = Text(server_.Url("")) + Utf8ToText(c.suffix);
    WinHttpFetch(a);
    EXPECT_EQ(Only().target, c.target);
  }
}

TEST_F(WinHttpWireTest, HeaderBlockRules) {
  struct Case {
    const char* name;
    std::string headers;
    std::string cookies;
    bool complete;
    bool normalize;
    std::string lines;  // the block after Host
    int method = 0;
  } const kCases[] = {
      {"probe ignores case", "user-agent: X", "", true, true,
       std::string("User-Agent: X\r\n") + kAccept + kEncoding + kLanguage +
           kNoCache},
      {"probe needs the space", "User-Agent:X", "", true, true,
       std::string("User-Agent:X\r\n") + kUserAgent + kAccept + kEncoding +
           kLanguage + kNoCache},
      {"keep-alive dropped", "Connection: keep-alive", "", true, true,
       std::string(kUserAgent) + kAccept + kEncoding + kLanguage + kNoCache},
      {"keep-alive kept as last line", "Connection: keep-alive", "", false,
       true, "Connection: keep-alive\r\n"},
      {"close always sent", "Connection: close", "", true, true,
       std::string("Connection: close\r\n") + kUserAgent + kAccept + kEncoding +
           kLanguage + kNoCache},
      // The value is compared byte for byte, the line removed in exact case.
      {"other keep-alive spelling kept", "Connection: Keep-Alive", "", true,
       true,
       std::string("Connection: Keep-Alive\r\n") + kUserAgent + kAccept +
           kEncoding + kLanguage + kNoCache},
      {"cookies become a line", "", "a=1", true, true,
       std::string(kUserAgent) + kAccept + kEncoding + kLanguage + kNoCache +
           "Cookie: a=1\r\n"},
      {"cookies as a whole line", "", "Cookie: a=1", true, true,
       std::string(kUserAgent) + kAccept + kEncoding + kLanguage + kNoCache +
           "Cookie: a=1\r\n"},
      // The Cookie: test on the cookie text ignores case, so it is taken
      // as the whole line.
      {"cookies as a lower-case line", "", "cookie: a=1", false, false,
       "cookie: a=1\r\n"},
      {"own Cookie line wins", "Cookie: b=2", "a=1", true, true,
       std::string("Cookie: b=2\r\n") + kUserAgent + kAccept + kEncoding +
           kLanguage + kNoCache},
      {"names re-cased", "x-forwarded-for: 1.2.3.4\r\nACCEPT: */*", "", true,
       true,
       std::string("X-Forwarded-For: 1.2.3.4\r\nACCEPT: */*\r\n") + kUserAgent +
           kEncoding + kLanguage + kNoCache},
      {"nothing added or re-cased", "x-a: 1", "", false, false, "x-a: 1\r\n"},
      // The same lines again with only one switch changed: the block is
      // made for this call's arguments, not taken from the call before.
      {"the same lines re-cased", "x-a: 1", "", false, true, "X-A: 1\r\n"},
      // The Content-Type probe has no space after its colon.
      {"own form type without a space", "content-type:text/plain", "", true,
       true,
       std::string("Content-Type:text/plain\r\n") + kUserAgent + kAccept +
           kEncoding + kLanguage + kNoCache + "Content-Length: 0\r\n",
       1},
      {"empty block: nothing of curl's own", "", "", false, false, ""},
      // Only the verb differs from the call before: the form type comes in.
      {"the default block", "", "", true, true,
       std::string(kUserAgent) + kAccept + kEncoding + kLanguage + kNoCache},
      {"the default block of a POST", "", "", true, true,
       std::string(kUserAgent) + kAccept + kEncoding + kLanguage +
           "Content-Type: application/x-www-form-urlencoded\r\n" + kNoCache +
           "Content-Length: 0\r\n",
       1},
      // Only the cookie text differs from the call before.
      {"the default block with a cookie", "", "b=3", true, true,
       std::string(kUserAgent) + kAccept + kEncoding + kLanguage + kNoCache +
           "Cookie: b=3\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    WinHttpFetchArgs a = Args("/h");
    a.headers = c.headers;
    a.cookies = c.cookies;
    a.completeHeaders = c.complete;
    a.normalizeHeaders = c.normalize;
    a.method = c.method;
    WinHttpFetch(a);
    EXPECT_EQ(Only().header_block, Host() + c.lines);
  }
}

TEST_F(WinHttpWireTest, BodyAndCredentials) {
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, ""));
  Text chinese = Utf8ToText("a=1&b=中文");

  WinHttpFetchArgs text_body = Args("/p");
  text_body.method = 1;
  text_body.bodyText = chinese;
  text_body.userName = "user";
  text_body.password = "pass";
  WinHttpFetch(text_body);

  WinHttpFetchArgs byte_body = Args("/p");
  byte_body.method = 3;
  byte_body.bodyText = "ignored";
  byte_body.bodyBytes = ByteSet(std::string("a\0b", 3));
  byte_body.userName = "user";  // no password: no credentials
  WinHttpFetch(byte_body);

  // A large body goes out at once, without an "Expect: 100-continue" wait.
  WinHttpFetchArgs large = Args("/p");
  large.method = 1;
  large.bodyBytes = ByteSet(std::string(2 << 20, 'L'));
  WinHttpFetch(large);

  auto r = server_.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].body.size(), 2u << 20);
  EXPECT_FALSE(r[2].HasHeader("Expect"));
  EXPECT_EQ(r[2].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r[0].body, chinese.str());  // code page 936 bytes as they are
  EXPECT_EQ(r[0].Header("Content-Length"), std::to_string(chinese.size()));
  EXPECT_EQ(r[0].Header("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(r[1].method, "PUT");
  EXPECT_EQ(r[1].body, std::string("a\0b", 3));
  EXPECT_FALSE(r[1].HasHeader("Authorization"));
  EXPECT_FALSE(r[1].HasHeader("Content-Type"));
}

TEST_F(WinHttpWireTest, ResponseOutputs) {
  const std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Location: /first\r\n"
      "Set-Cookie: sid=9; path=/\r\n"
      "location: /second\r\n"
      "SET-COOKIE:b=2;HttpOnly\r\n"
      "Content-Length: 7\r\n"
      "\r\n";
  server_.Respond("/r", head + std::string("ab\0cdef", 7));

  WinHttpFetchArgs a = Args("/r");
  a.cookies = "old=1; b=1";
  a.locationOut = "untouched?";
  a.processEvents = [this] { desktop_.ProcessEvents(); };
  Text result = WinHttpFetch(a);

  EXPECT_EQ(result, Text("ab"));  // the text ends at the first NUL
  EXPECT_EQ(a.bodyOut.str(), std::string("ab\0cdef", 7));
  EXPECT_EQ(a.messageOut, Text("200 OK"));
  EXPECT_EQ(a.headersOut.str(), head);
  EXPECT_EQ(a.locationOut, Text("/second"));  // the last one, any case
  EXPECT_EQ(a.cookiesOut, Text("sid=9; b=2; old=1"));
  EXPECT_EQ(a.cookies, Text("sid=9; b=2; old=1"));
  // Once in the charset decoding, once at the end of the call.
  EXPECT_EQ(desktop_.processEventsCount(), 2);
}

TEST_F(WinHttpWireTest, StatusBodiesAndFraming) {
  struct Case {
    const char* name;
    std::string response;
    const char* message;
    std::string body;
  } const kCases[] = {
      {"404 is no failure",
       HttpResponse("HTTP/1.1 404 Not Found", {}, "missing"), "404 Not Found",
       "missing"},
      {"empty body", HttpResponse("HTTP/1.1 200 OK", {}, ""), "200 OK", ""},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           ChunkedBody(std::string(5000, 'c'), 777),
       "200 OK", std::string(5000, 'c')},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nrest",
       "200 OK", "rest"},
      {"500 with reason", HttpResponse("HTTP/1.1 500 Internal Server Error", {}, "e"),
       "500 Internal Server Error", "e"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.Respond("/s", c.response);
    WinHttpFetchArgs a = Args("/s");
    a.cookiesOut = "keep";
    Text result = WinHttpFetch(a);
    EXPECT_EQ(Utf8(a.messageOut), c.message);
    EXPECT_EQ(a.bodyOut.str(), c.body);
    EXPECT_EQ(result.str(), c.body);
    EXPECT_EQ(a.cookiesOut, Text(""));  // written from the response
  }
}

// GBK characters that are below U+0100 as UTF-16 units (°, ×, ·, §, à, é)
// come back as their two GBK bytes wherever they fall in the blocks the
// header block is widened and narrowed in, never as one raw byte each
// (which would make "°C" into "癈").
TEST_F(WinHttpWireTest, HeaderCharactersBelowU0100AtEveryOffset) {
  for (size_t pad = 0; pad < 8; ++pad) {
    SCOPED_TRACE("offset " + std::to_string(pad));
    const std::string x(pad, 'x');
    const std::string status = "200 " + x + "°C ×· end";
    const std::string location = "/" + x + "§à/" + x + "é";
    const std::string cookie = "c" + x + "=é×·";
    const std::string head = "HTTP/1.1 " + status + "\r\nLocation: " + location +
                             "\r\nSet-Cookie: " + cookie + "; path=/\r\nContent-Length: 0\r\n\r\n";
    // The server speaks the program's code page.
    server_.Respond("/gbk-head", Utf8ToText(head).str());
    WinHttpFetchArgs a = Args("/gbk-head");
    WinHttpFetch(a);
    EXPECT_EQ(Utf8(a.messageOut), status);
    EXPECT_EQ(Utf8(a.locationOut), location);
    EXPECT_EQ(Utf8(a.cookiesOut), cookie);
    EXPECT_EQ(Utf8(a.headersOut), head);
  }
}

// Where the layer keeps the header bytes, the outputs made from them are
// the ones the UTF-16 query gives (the wrapper offers no kept bytes), for
// ASCII heads and for heads the round trip changes.
TEST_F(WinHttpWireTest, KeptHeaderBytesGiveWhatTheQueryGives) {
  const std::string kCases[] = {
      "HTTP/1.1 200 OK\r\nLocation: /a\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 301 Moved\r\nlocation: /b?c=d\r\nContent-Length: 0\r\n\r\n",
      Utf8ToText("HTTP/1.1 200 好\r\nLocation: /新闻\r\nContent-Length: 0\r\n\r\n").str(),
      // Bytes that are no GBK character, and a lead byte before a line end.
      "HTTP/1.1 200 \x80\xff\r\nSet-Cookie: v=\xa1\r\nContent-Length: 0\r\n\r\n",
  };
  for (const std::string& head : kCases) {
    SCOPED_TRACE(head);
    server_.Respond("/h", head);
    WinHttpFetchArgs kept = Args("/h");
    WinHttpFetch(kept);
    FailingWinHttp queried_api;
    WinHttpFetchArgs queried = Args("/h");
    WinHttpFetch(queried, queried_api);
    ExpectSameOutputs(kept, queried);
  }
}

TEST_F(WinHttpWireTest, BrokenTransfers) {
  LoopbackServer closed;  // started and stopped: nobody listens on its port
  ASSERT_TRUE(closed.Start());
  std::string refused = closed.Url("/x");
  closed.Stop();

  server_.Respond("/slow", HttpResponse("HTTP/1.1 200 OK", {}, "late"),
                  {.delay_ms = 5000});
  server_.Respond("/hangup", "", {.close_without_answer = true});
  server_.Respond("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  server_.Respond("/stall", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart",
                  {.hold_open_ms = 5000});
  struct Case {
    std::string url;
    const char* message;
    std::string body;  // kept in bodyOut and the result
  } const kCases[] = {
      {refused, "711 发送请求失败!", ""},
      {server_.Url("/slow"), "712 服务器未响应!", ""},
      {server_.Url("/hangup"), "712 服务器未响应!", ""},
      // A read failure stays in the message; the bytes before the break
      // are the result.
      {server_.Url("/cut"), "713 读取数据失败!", "short"},
      {server_.Url("/stall"), "713 读取数据失败!", "part"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    FailingWinHttp api;
    WinHttpFetchArgs a;
    a.url = c.url;
    a.timeoutSeconds = 1;
    a.bodyOut = ByteSet(std::string("before"));
    auto start = std::chrono::steady_clock::now();
    Text result = WinHttpFetch(a, api);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_EQ(Utf8(a.messageOut), c.message);
    EXPECT_EQ(result.str(), c.body);
    if (c.body.empty()) {
      EXPECT_EQ(a.bodyOut.str(), "before");  // untouched on failure
    } else {
      EXPECT_EQ(a.bodyOut.str(), c.body);
      auto reads = api.CallsOf("WinHttpReadData");
      ASSERT_FALSE(reads.empty());
      EXPECT_FALSE(reads.back().ok);  // the break surfaced at the read step
    }
  }
}

TEST_F(WinHttpWireTest, LineBreaksInOutsideTextAreNeverSent) {
  struct Case {
    const char* name;
    Text url_suffix;
    Text headers;
    Text cookies;
    bool normalize;
    const char* message;
  } const kCases[] = {
      {"CR LF in the path", "/a\r\nX-Injected: 1", "", "", true,
       "704 创建WinHttp请求失败!"},
      {"LF in the query", "/a?q=1\nX-Injected: 1", "", "", true,
       "704 创建WinHttp请求失败!"},
      {"bare LF in a header", "/a", "X-A: 1\nX-Injected: 1", "", true,
       "710 设置协议头失败!"},
      {"bare CR in a header", "/a", "X-A: 1\rX-Injected: 1", "", false,
       "710 设置协议头失败!"},
      {"LF in the cookies", "/a", "", "a=1\nX-Injected: 1", true,
       "710 设置协议头失败!"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WinHttpFetchArgs a;
    a.url = Text(server_.Url("")) + c.url_suffix;
    a.headers = c.headers;
    a.cookies = c.cookies;
    a.normalizeHeaders = c.normalize;
    EXPECT_EQ(WinHttpFetch(a), Text());
    EXPECT_EQ(Utf8(a.messageOut), c.message);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WinHttpWireTest, NamedProxy) {
  // The loopback server plays the proxy; the site's name never resolves.
  server_.Respond("/p", HttpResponse("HTTP/1.1 200 OK", {}, "via proxy"));
  server_.Respond("site.invalid:443", "HTTP/1.1 403 Forbidden\r\n\r\n");

  WinHttpFetchArgs plain;
  plain.url = "http://site.invalid/p";
  plain.proxy = Text("127.0.0.1:") + Text(std::to_string(server_.port()));
  plain.proxyUser = "pu";
  plain.proxyPassword = "pp";
  EXPECT_EQ(WinHttpFetch(plain), Text("via proxy"));

  WinHttpFetchArgs secure;
  secure.url = "https://site.invalid/p";
  secure.proxy = plain.proxy;
  EXPECT_EQ(WinHttpFetch(secure), Text());
  EXPECT_EQ(Utf8(secure.messageOut), "711 发送请求失败!");  // tunnel refused

  auto r = server_.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].target, "http://site.invalid/p");
  EXPECT_EQ(r[0].Header("Host"), "site.invalid");
  EXPECT_EQ(r[0].Header("Proxy-Authorization"), "Basic cHU6cHA=");
  EXPECT_EQ(r[1].method, "CONNECT");
  EXPECT_EQ(r[1].target, "site.invalid:443");
}

TEST_F(WinHttpWireTest, Redirects) {
  server_.Respond("/from", HttpResponse("HTTP/1.1 302 Found",
                                        {"Location: /to", "Set-Cookie: r=1; path=/"},
                                        "moved"));
  server_.Respond("/to", HttpResponse("HTTP/1.1 200 OK", {"X-Last: yes"}, "arrived"));
  server_.Respond("/keep", HttpResponse("HTTP/1.1 307 Temporary Redirect",
                                        {"Location: /to"}, ""));

  WinHttpFetchArgs followed = Args("/from");
  followed.method = 1;
  followed.bodyText = "x=1";
  EXPECT_EQ(WinHttpFetch(followed), Text("arrived"));
  EXPECT_NE(followed.headersOut.str().find("X-Last: yes"), std::string::npos);
  EXPECT_EQ(followed.locationOut, Text(""));  // the last hop has none

  WinHttpFetchArgs kept = Args("/keep");
  kept.method = 1;
  kept.bodyText = "y=2";
  WinHttpFetch(kept);

  WinHttpFetchArgs stopped = Args("/from");
  stopped.noRedirect = true;
  EXPECT_EQ(WinHttpFetch(stopped), Text("moved"));
  EXPECT_EQ(Utf8(stopped.messageOut), "302 Found");
  EXPECT_EQ(stopped.locationOut, Text("/to"));

  auto r = server_.Requests();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].body, "x=1");
  // 302 turns a POST into a GET without body; 307 keeps both.
  EXPECT_EQ(r[1].method, "GET");
  EXPECT_EQ(r[1].target, "/to");
  EXPECT_EQ(r[1].body, "");
  EXPECT_FALSE(r[1].HasHeader("Cookie"));  // the fetch disabled cookies
  EXPECT_EQ(r[3].method, "POST");
  EXPECT_EQ(r[3].body, "y=2");
  EXPECT_EQ(r[4].target, "/from");
}

TEST_F(WinHttpWireTest, RedirectsThatAreNotFollowed) {
  server_.Respond("/file", HttpResponse("HTTP/1.1 302 Found",
                                        {"Location: file:///etc/passwd"}, ""));
  server_.Respond("/ftp", HttpResponse("HTTP/1.1 301 Moved",
                                       {"Location: ftp://127.0.0.1/"}, ""));
  server_.Respond("/loop", HttpResponse("HTTP/1.1 302 Found",
                                        {"Location: /loop"}, ""));
  for (const char* path : {"/file", "/ftp", "/loop"}) {
    SCOPED_TRACE(path);
    server_.ClearRequests();
    WinHttpFetchArgs a = Args(path);
    EXPECT_EQ(WinHttpFetch(a), Text());
    EXPECT_EQ(Utf8(a.messageOut), "712 服务器未响应!");
    EXPECT_EQ(a.headersOut, Text());
  }
  EXPECT_EQ(server_.Requests().size(), 11u);  // the first request and 10 hops
}

TEST_F(WinHttpWireTest, CredentialsStayWithTheFirstServer) {
  LoopbackServer other;
  ASSERT_TRUE(other.Start());
  other.Respond("/b", HttpResponse("HTTP/1.1 200 OK", {}, "other"));
  server_.Respond("/a", HttpResponse("HTTP/1.1 301 Moved",
                                     {"Location: " + other.Url("/b")}, ""));
  WinHttpFetchArgs a = Args("/a");
  a.userName = "u";
  a.password = "p";
  a.cookies = "sid=1";
  EXPECT_EQ(WinHttpFetch(a), Text("other"));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_TRUE(server_.Requests()[0].HasHeader("Authorization"));
  EXPECT_TRUE(server_.Requests()[0].HasHeader("Cookie"));
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
  EXPECT_FALSE(other.Requests()[0].HasHeader("Cookie"));
  EXPECT_EQ(other.Requests()[0].Header("Host"),
            "127.0.0.1:" + std::to_string(other.port()));
}

}  // namespace
}  // namespace cr

namespace cr {
namespace {
// The header block comes back line for line with CRLF endings whatever the
// server ended its lines with, and a non-ASCII byte
// anywhere in it (first eight bytes, middle, last bytes before the CRLF)
// through the code page, so that the text is the same bytes.
TEST_F(WinHttpWireTest, HeaderLinesComeBackWhateverTheyHold) {
  const std::string gbk = Utf8ToText("中文").str();
  struct Case {
    const char* name;
    std::string sent;      // the header lines as the server sends them
    std::string returned;  // headersOut
    const char* location;  // locationOut
  } const kCases[] = {
      {"plain CRLF", "HTTP/1.1 200 OK\r\nX-A: 1\r\nLocation: /l\r\n",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nLocation: /l\r\n", "/l"},
      {"bare LF", "HTTP/1.1 200 OK\nX-A: 1\nlocation: /m\n",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nlocation: /m\r\n", "/m"},
      {"CR CR LF", "HTTP/1.1 200 OK\r\r\nX-A: 1\r\r\n", "HTTP/1.1 200 OK\r\nX-A: 1\r\n", ""},
      {"GBK in the middle", "HTTP/1.1 200 OK\r\nX-Name: " + gbk + "abcdefgh\r\n",
       "HTTP/1.1 200 OK\r\nX-Name: " + gbk + "abcdefgh\r\n", ""},
      {"GBK last", "HTTP/1.1 200 OK\r\nX-Name: abcdefg" + gbk + "\r\n",
       "HTTP/1.1 200 OK\r\nX-Name: abcdefg" + gbk + "\r\n", ""},
      {"GBK in the status", "HTTP/1.1 200 " + gbk + "\r\n", "HTTP/1.1 200 " + gbk + "\r\n", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.Respond("/h", c.sent + "Content-Length: 2\r\n\r\nok");
    WinHttpFetchArgs a = Args("/h");
    EXPECT_EQ(WinHttpFetch(a), Text("ok"));
    EXPECT_EQ(a.headersOut.str(), c.returned + "Content-Length: 2\r\n\r\n");
    EXPECT_EQ(a.statusOut, 200);
    EXPECT_EQ(a.locationOut.str(), c.location);
  }
}


// Without bodyOut the body becomes the result in its own storage; the
// result must not change: a page kept as it came, one re-decoded from
// UTF-8 (whose bytes the stream then takes from the text), and a body with
// a NUL, whose text is shorter than its bytes.
// Fetches one after the other on a thread share its transfer driver and
// may get the easy handle the last one finished with: nothing of one fetch
// (a cookie the server set, credentials, a custom verb, a body, a header
// line) may reach the next, whether the last one finished or was cut off.
TEST_F(WinHttpWireTest, NothingOfOneFetchReachesTheNext) {
  server_.Respond("/set", "HTTP/1.1 200 OK\r\nSet-Cookie: leak=1; path=/\r\n"
                          "Content-Length: 2\r\n\r\nok");
  // Headers and part of the body, then silence: the fetch gives up.
  RouteOptions stall;
  stall.hold_open_ms = 4000;
  server_.Respond("/cut", "HTTP/1.1 200 OK\r\nSet-Cookie: cut=1; path=/\r\n"
                          "Content-Length: 100\r\n\r\npartial", stall);
  server_.Respond("/next", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  for (const char* first : {"/set", "/cut"}) {
    SCOPED_TRACE(first);
    server_.ClearRequests();
    WinHttpFetchArgs a = Args(first);
    a.method = 3;  // PUT, with a body and a line of our own
    a.bodyText = "payload";
    a.headers = "X-First: 1";
    a.userName = "user";
    a.password = "pass";
    a.timeoutSeconds = 1;
    a.cookies = "first=1";  // the layer's cookie store is on for both
    WinHttpFetch(a);
    WinHttpFetchArgs b = Args("/next");
    b.cookies = "next=2";
    WinHttpFetch(b);
    EXPECT_EQ(b.statusOut, 200);
    const auto r = server_.Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].HasHeader("Authorization"));
    EXPECT_EQ(r[1].method, "GET");
    EXPECT_EQ(r[1].body, "");
    EXPECT_EQ(r[1].Header("Cookie"), "next=2");
    for (const char* name : {"Authorization", "X-First", "Content-Length"}) {
      EXPECT_FALSE(r[1].HasHeader(name)) << name << ": " << r[1].Header(name);
    }
  }
}

// The handle calls with a real api underneath, which also counts the
// plain requests it is asked to open and hands them on.
class CountingPlainApi : public FailingWinHttp {
 public:
  explicit CountingPlainApi(WinHttpApi& real) : FailingWinHttp(real), real_(real) {}
  PlainOpen OpenPlainRequest(const WinHttpPlainRequestArgs& args,
                             std::unique_ptr<WinHttpPlainRequest>* out) override {
    ++opened;
    return real_.OpenPlainRequest(args, out);
  }
  int opened = 0;

 private:
  WinHttpApi& real_;
};

// A GET of nothing but an address and a header block goes out as one plain
// request; everything it gives, and the request on the wire, is what the
// handle calls give for it, on each way a fetch can end.
TEST_F(WinHttpWireTest, PlainRequestsGiveWhatTheHandleCallsGive) {
  LoopbackServer closed;  // started and stopped: nobody listens on its port
  ASSERT_TRUE(closed.Start());
  const std::string refused = closed.Url("/x");
  closed.Stop();
  const std::string origin = server_.Url("");
  const std::string authority = origin.substr(std::string("http://").size());
  server_.Respond("/a", HttpResponse("HTTP/1.1 200 OK", {"Set-Cookie: s=1"}, "<p>page</p>"));
  server_.Respond("/", HttpResponse("HTTP/1.1 200 OK", {}, "root"));
  server_.Respond("/a?x=1&y=%20", HttpResponse("HTTP/1.1 200 OK", {}, "query"));
  server_.Respond("/gone", HttpResponse("HTTP/1.1 404 Not Found", {}, "no"));
  server_.Respond("/move", "HTTP/1.1 302 Found\r\nLocation: /a\r\nContent-Length: 0\r\n\r\n");
  server_.Respond("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  server_.Respond("/head", Utf8ToText("HTTP/1.1 200 好\r\nX-Name: 中\r\nContent-Length: 2\r\n\r\nok").str());
  server_.Respond("/hangup", "", {.close_without_answer = true});
  struct Case {
    std::string url;
    std::string headers;  // the caller's own lines
    bool discard = false;
    bool plain = true;  // goes out as a plain request
  } const kCases[] = {
      {server_.Url("/a"), ""},
      {server_.Url("/a"), "User-Agent: rebuilder/1", true},
      {"HTTP://" + authority + "?x=1", ""},  // no path: "/", the query dropped
      {server_.Url("/a?x=1&y=%20"), ""},
      {"http://user:pw@" + authority + "/a", ""},
      {server_.Url("/gone"), ""},
      {server_.Url("/move"), ""},
      {server_.Url("/cut"), ""},
      {server_.Url("/head"), ""},
      {server_.Url("/hangup"), ""},
      {refused, ""},
      {server_.Url("/a"), "User-Agent: x\r\nno colon"},   // refused header block
      {"ftp://" + authority + "/a", ""},
      {"http://127.0.0.1:65536/a", ""},
      {"http://[::1/a", ""},
      {"http:///a", ""},
      {authority + "/a", ""},
      {server_.Url("/a b"), "", false, false},  // not plain: the handle calls
      {server_.Url("/a"), "X-Name: \xd6\xd0", false, false},
  };
  auto wire = [&] {
    const auto requests = server_.Requests();
    server_.ClearRequests();
    return requests.empty() ? std::string("(none)") : requests.back().raw;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url + " | " + c.headers);
    auto args = [&] {
      WinHttpFetchArgs a;
      a.url = Text(c.url);
      a.headers = Text(c.headers);
      a.discardBody = c.discard;
      a.timeoutSeconds = 2;
      return a;
    };
    server_.ClearRequests();
    const std::unique_ptr<WinHttpApi> real = WinHttpApi::Create(kCodePageGbk);
    CountingPlainApi counting(*real);
    WinHttpFetchArgs plain = args();
    const Text plain_text = WinHttpFetch(plain, counting);
    const std::string plain_wire = wire();
    EXPECT_EQ(counting.opened, c.plain ? 1 : 0);
    FailingWinHttp handles;
    WinHttpFetchArgs called = args();
    const Text called_text = WinHttpFetch(called, handles);
    EXPECT_FALSE(handles.CallsOf("WinHttpCrackUrl").empty());
    EXPECT_EQ(plain_wire, wire());
    EXPECT_EQ(plain_text, called_text);
    ExpectSameOutputs(plain, called);
    EXPECT_EQ(plain.bodyOut, called.bodyOut);
    EXPECT_EQ(plain.readFailedOut, called.readFailedOut);
    EXPECT_EQ(plain.resentOut, called.resentOut);
  }
}

// A kept session is opened by its first fetch through the handle calls;
// the fetches after it go out plainly over it, as the handle calls would.
TEST_F(WinHttpWireTest, KeptSessionRequestsGoOutPlainlyAfterTheFirst) {
  server_.Respond("/k", HttpResponse("HTTP/1.1 200 OK", {}, "kept"));
  const std::unique_ptr<WinHttpApi> real = WinHttpApi::Create(kCodePageGbk);
  CountingPlainApi counting(*real);
  WinHttpKeptSession session;
  for (int i = 0; i < 3; ++i) {
    WinHttpFetchArgs a = Args("/k");
    a.keptSession = &session;
    EXPECT_EQ(WinHttpFetch(a, counting).str(), "kept");
    EXPECT_EQ(TextToUtf8(a.messageOut), "200 OK");
    EXPECT_TRUE(session.open());
  }
  EXPECT_EQ(counting.opened, 2);
  EXPECT_EQ(counting.CallsOf("WinHttpOpen").size(), 1u);
  // A session with a proxy of its own is the handle calls' to use.
  WinHttpFetchArgs proxied = Args("/k");
  proxied.proxy = "127.0.0.1:1";
  proxied.keptSession = &session;
  WinHttpFetch(proxied, counting);
  EXPECT_EQ(counting.opened, 2);
}

TEST(WinHttpFetchBodyOutTest, ResultIsTheSameWithoutBodyOut) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  const std::string gbk = Utf8ToText("<p>中文</p>").str();
  const std::string utf8 = "<meta charset=\"utf-8\"><p>中文</p>";
  const std::string nul("ab\0cd", 5);
  server.Respond("/gbk", HttpResponse("HTTP/1.1 200 OK", {}, gbk));
  server.Respond("/utf8", HttpResponse("HTTP/1.1 200 OK", {}, utf8));
  server.Respond("/nul", HttpResponse("HTTP/1.1 200 OK", {}, nul));
  struct Case {
    const char* path;
    std::string text;  // the result
    std::string raw;   // bodyOut when wanted
  } const kCases[] = {
      {"/gbk", gbk, gbk},
      {"/utf8", Utf8ToText("<meta charset=\"utf-8\"><p>中文</p>").str(), utf8},
      {"/nul", "ab", nul},
  };
  for (const Case& c : kCases) {
    for (bool want : {true, false}) {
      SCOPED_TRACE(std::string(c.path) + (want ? " with bodyOut" : " without"));
      WinHttpFetchArgs a;
      a.url = Text(server.Url(c.path));
      a.wantBodyOut = want;
      EXPECT_EQ(WinHttpFetch(a).str(), c.text);
      EXPECT_EQ(TextToUtf8(a.messageOut), "200 OK");
      EXPECT_EQ(a.bodyOut.str(), want ? c.raw : std::string());
    }
  }
}

}  // namespace
}  // namespace cr
