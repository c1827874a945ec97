// WinInetFetch over the platform's WinINet functions, with a recording
// wrapper between them (what each step passes, which step fails, which
// handles are closed) and the loopback server on the other end (what goes
// on the wire, what comes back).
#include "http/wininet/fetch.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/wininet/wininet_api.h"
#include "support/loopback_server.h"
#include "support/platform.h"
#include "support/text_printer.h"
#include "system/codepage.h"
#include "text/bytes.h"

namespace cr {
namespace {

// Keeps an omitted argument apart from an empty one, and avoids building a std::string from a null
// pointer, which is undefined. A direct connection is expected to record proxy "(null)", while a
// proxied one records bypass "".
std::string OrNull(const char* s) { return s != nullptr ? s : "(null)"; }

// Forwards to a real WinInetApi, writing down every call; a step named in
// `fail` returns its failure value without being forwarded.
class RecordingWinInet : public WinInetApi {
 public:
  // Holds a reference, not ownership: the inner api must outlive the recorder.
  explicit RecordingWinInet(WinInetApi& inner) : inner_(inner) {}

  // Takes a step's name, or "status" for the status query; empty lets everything through. Setting
  // options, reading, closing and the raw header query do not look at it. The value stays until a
  // test changes it, so a table that needs a different failure per row sets it on each row.
  std::string fail;
  // Reads are not listed, so a test can compare the whole list without depending on how many
  // pieces the body arrives in.
  std::vector<std::string> calls;  // step names, closes as "Close(kind)"
  // What the last call of each step passed.
  std::string agent, proxy, bypass, host, verb, path, version, headers, body;
  // A step that a later fetch does not reach leaves the previous values in place, so check them
  // only where the step is known to have run.
  uint32_t access_type = 0, port = 0, flags = 0, security_flags = 0;
  bool body_null = false;
  uint32_t query_length = 0;
  // Set on every root handle before anything else, as a caller tuning the
  // time-outs would.
  uint32_t receive_timeout_ms = 0;

  // The arguments are noted before the failure check, so a step made to fail still appears in
  // calls with what it was given.
  HINTERNET InternetOpenA(const char* a, uint32_t type, const char* p,
                          const char* b, uint32_t f) override {
    calls.push_back("InternetOpenA");
    agent = OrNull(a);
    access_type = type;
    proxy = OrNull(p);
    bypass = OrNull(b);
    if (fail == "InternetOpenA") return nullptr;
    HINTERNET h = inner_.InternetOpenA(a, type, p, b, f);
    // Goes to inner_ directly. Through this class's own InternetSetOptionA it would add an entry
    // to calls and break the expectations there, which accept only the security flags on a request
    // handle.
    if (h != nullptr && receive_timeout_ms != 0) {
      inner_.InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT,
                                &receive_timeout_ms, 4);
    }
    // A null handle passes through Label unchanged, so a real failure of the inner api reaches the
    // caller as one.
    return Label(h, "root");
  }
  HINTERNET InternetConnectA(HINTERNET i, const char* server, uint16_t p,
                             const char* u, const char* pw, uint32_t service,
                             uint32_t f, uintptr_t c) override {
    calls.push_back("InternetConnectA");
    host = OrNull(server);
    port = p;
    if (fail == "InternetConnectA") return nullptr;
    return Label(inner_.InternetConnectA(i, server, p, u, pw, service, f, c),
                 "connect");
  }
  HINTERNET HttpOpenRequestA(HINTERNET c, const char* v, const char* o,
                             const char* ver, const char* ref,
                             const char* const* accept, uint32_t f,
                             uintptr_t ctx) override {
    calls.push_back("HttpOpenRequestA");
    verb = OrNull(v);
    path = OrNull(o);
    version = OrNull(ver);
    flags = f;
    // The referer and accepted types are expected in the header block passed to HttpSendRequestA,
    // so both parameters here must stay null.
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(accept, nullptr);
    if (fail == "HttpOpenRequestA") return nullptr;
    return Label(inner_.HttpOpenRequestA(c, v, o, ver, ref, accept, f, ctx),
                 "request");
  }
  bool InternetSetOptionA(HINTERNET h, uint32_t option, const void* buffer,
                          uint32_t length) override {
    calls.push_back("InternetSetOptionA");
    EXPECT_EQ(option, INTERNET_OPTION_SECURITY_FLAGS);
    EXPECT_EQ(length, 4u);
    // Looking up an unknown handle yields an empty label, so a wrong handle shows up as a failed
    // expectation.
    EXPECT_EQ(labels_[h], "request");
    security_flags = *static_cast<const uint32_t*>(buffer);
    return inner_.InternetSetOptionA(h, option, buffer, length);
  }
  bool HttpSendRequestA(HINTERNET h, const char* hd, uint32_t hl,
                        const void* o, uint32_t ol) override {
    calls.push_back("HttpSendRequestA");
    // Copied by the given length, not up to a NUL, so the recorded block is exactly what was
    // handed over.
    headers.assign(hd, hl);
    body_null = o == nullptr;
    // A string cannot be assigned from a null pointer, so "" stands in for it; body_null keeps the
    // difference between no body and an empty one.
    body.assign(static_cast<const char*>(o ? o : ""), ol);
    if (fail == "HttpSendRequestA") return false;
    return inner_.HttpSendRequestA(h, hd, hl, o, ol);
  }
  bool InternetReadFile(HINTERNET h, void* b, uint32_t n,
                        uint32_t* read) override {
    // Pins the chunk size the fetch reads with: each call must offer a 1024-byte buffer.
    EXPECT_EQ(n, 1024u);
    return inner_.InternetReadFile(h, b, n, read);
  }
  bool HttpQueryInfoA(HINTERNET h, uint32_t level, void* b, uint32_t* length,
                      uint32_t* index) override {
    // The status query only reads what arrived; the header block is the
    // query the call's outputs come from.
    if (level == (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER)) {
      calls.push_back("HttpQueryInfoA(status)");
      EXPECT_EQ(*length, 4u);
      // With fail set to "status" the inner call is skipped by short-circuit, so the caller's
      // buffer is left as it was.
      return fail != "status" && inner_.HttpQueryInfoA(h, level, b, length, index);
    }
    calls.push_back("HttpQueryInfoA");
    EXPECT_EQ(level, HTTP_QUERY_RAW_HEADERS_CRLF);
    // Taken before forwarding, because the inner call overwrites *length with the size of the
    // block or the size needed.
    query_length = *length;
    return inner_.HttpQueryInfoA(h, level, b, length, index);
  }
  bool InternetCloseHandle(HINTERNET h) override {
    // Uses the label given when the handle was opened, so a test can check both which handles are
    // closed and in what order. A handle this recorder did not hand out shows as "Close()".
    calls.push_back("Close(" + labels_[h] + ")");
    return inner_.InternetCloseHandle(h);
  }

 private:
  // Labels are kept after a close; if the inner api hands out the same handle value again, the new
  // kind replaces the old one.
  HINTERNET Label(HINTERNET h, const char* kind) {
    if (h != nullptr) labels_[h] = kind;
    return h;
  }
  WinInetApi& inner_;
  std::map<HINTERNET, std::string> labels_;
};

// Expected whenever the caller's headers hold no User-Agent line.
const char kDefaultAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// Has no line end: the block's last line is passed without one, and a following line brings its
// own "\r\n" in front.
const char kFormType[] = "Content-Type: application/x-www-form-urlencoded";

// GoogleTest builds a new fixture for each test, so the server, the cookie store and the recorder
// start fresh per test but are shared by all rows of a table inside one. Rows therefore clear the
// recorded requests or calls they are going to count.
class WinInetFetchTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a server
  // that did not start.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.Respond("/del.php", HttpResponse("HTTP/1.1 200 OK", {}, "done"));
  }

  // The arguments are both input and output: the tests read headersOut, cookiesOut, statusOut,
  // bodyBytes and cookies from the same object afterwards.
  ByteSet Fetch(WinInetFetchArgs& args) { return WinInetFetch(args, api_); }

  // Cookies that responses set go into the api's store for the host; tests that let them do so use this name, so that no cookie rides
  // along on the requests to 127.0.0.1 that other tests check header by
  // header.
  std::string CookieHostUrl(const std::string& path) const {
    return "http://localhost:" + std::to_string(server_.port()) + path;
  }

  // Checks that exactly one request arrived since the last ClearRequests. ASSERT cannot be used in
  // a function that returns a value, so a wrong count is only recorded as a failure; with no
  // request at all an empty record is returned, which avoids reading past the end of the vector.
  RecordedRequest OnlyRequest() {
    std::vector<RecordedRequest> r = server_.Requests();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? RecordedRequest() : r[0];
  }

  LoopbackServer server_;
  // Must be declared before api_, which is initialised with a reference to it; members are
  // destroyed in reverse order, so the recorder goes first.
  std::unique_ptr<WinInetApi> real_ = WinInetApi::Create();
  RecordingWinInet api_{*real_};
};

TEST_F(WinInetFetchTest, CacheDeleteCallOnTheWire) {
  // The one call the rebuild run makes: every argument but three omitted.
  const std::string url = server_.Url("/del.php");
  // The space, the inner "?"-free URL and the "&" would all change if the body were form-encoded,
  // so an exact match on the wire proves it is sent raw.
  const Text body = "shanchuurl=http://www.example.com/news/a b&c=1";
  WinInetFetchArgs args;
  args.url = url;
  args.method = 1;
  args.bodyText = body;
  EXPECT_EQ(Fetch(args).str(), "done");

  const RecordedRequest r = OnlyRequest();
  EXPECT_EQ(r.method + " " + r.target + " " + r.version,
            "POST /del.php HTTP/1.1");
#ifndef _WIN32
  // Over libcurl only the framing lines join the block; the system service
  // on Windows adds a few of its own.
  EXPECT_EQ(r.HeaderNames(),
            (std::vector<std::string>{"Host", "User-Agent", "Accept", "Referer",
                                      "Accept-Language", "Content-Type",
                                      "Content-Length"}));
#endif
  EXPECT_EQ(r.Header("User-Agent"), kDefaultAgent);
  EXPECT_EQ(r.Header("Accept"), "*/*");
  EXPECT_EQ(r.Header("Referer"), url);
  EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.body, body.str());  // not percent-encoded
  EXPECT_EQ(api_.headers, "Accept: */*\r\nReferer: " + url +
                              "\r\nAccept-Language: zh-cn\r\n" + kFormType);
  // WinINet's own cookie handling stays on.
  EXPECT_EQ(api_.flags & INTERNET_FLAG_NO_COOKIES, 0u);
  // The text given in bodyText comes back as the bytes that were sent.
  EXPECT_EQ(args.bodyBytes.str(), body.str());  // in/out
}

// Runs every method number plus one beyond each end of the range: 8 and -1 both fall back to GET.
// A GET passes a null body even though bodyText is set, and only method 1 gets the form
// Content-Type by default.
TEST_F(WinInetFetchTest, MethodTable) {
  struct Case {
    int method;
    const char* verb;
    bool body_sent;
    bool content_type;
  };
  const Case kCases[] = {
      {0, "GET", false, false},   {1, "POST", true, true},
      {2, "HEAD", true, false},   {3, "PUT", true, false},
      {4, "OPTIONS", true, false}, {5, "DELETE", true, false},
      {6, "TRACE", true, false},  {7, "CONNECT", true, false},
      {8, "GET", false, false},   {-1, "GET", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    server_.ClearRequests();
    WinInetFetchArgs args;
    args.url = server_.Url("/del.php");
    args.method = c.method;
    args.bodyText = "k=v";
    Fetch(args);
    EXPECT_EQ(api_.verb, c.verb);
    EXPECT_EQ(api_.body_null, !c.body_sent);
    EXPECT_EQ(api_.headers.find("Content-Type:") != std::string::npos,
              c.content_type);
    const RecordedRequest r = OnlyRequest();
    EXPECT_EQ(r.method, c.verb);
    EXPECT_EQ(r.body, c.body_sent ? "k=v" : "");
    EXPECT_EQ(r.HasHeader("Content-Type"), c.content_type);
    // For GET the text is not converted either: bodyBytes stays empty.
    EXPECT_EQ(args.bodyBytes.str(), c.body_sent ? "k=v" : "");
  }
}

// Checks the exact block passed to HttpSendRequestA. For "referer: x" with both switches on, the
// name becomes "Referer", the line keeps its place at the front, and the missing Accept and
// Accept-Language follow it. Without normalizing, "REFERER" keeps its case but still counts as
// present, so no second Referer is added.
TEST_F(WinInetFetchTest, HeaderBlockCompletionAndCookieLine) {
  const std::string url = server_.Url("/del.php");
  const std::string defaults =
      "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn";
  struct Case {
    const char* headers;
    int method;
    bool complete;
    bool normalize;
    // No value and an empty text mean different things: without a value the api's own cookie
    // handling stays on, while an empty text turns it off and adds no Cookie line.
    std::optional<Text> cookies;
    std::string block;
  };
  // Normalizing also drops empty lines and lines without a colon, which leaves "X-A: 1" of the
  // three-line input. The Cookie line is joined with "\r\n" even to an empty block, hence the
  // leading line end. An existing "Cookie: " prefix is taken off only in exactly that case, so
  // "cookie: a=1" ends up doubled.
  const Case kCases[] = {
      {"", 0, true, true, std::nullopt, defaults},
      {"", 1, true, true, std::nullopt, defaults + "\r\n" + kFormType},
      {"", 8, true, true, std::nullopt, defaults},
      {"referer: x", 0, true, true, std::nullopt,
       "Referer: x\r\nAccept: */*\r\nAccept-Language: zh-cn"},
      {"REFERER: x", 0, true, false, std::nullopt,
       "REFERER: x\r\nAccept: */*\r\nAccept-Language: zh-cn"},
      {"Accept: text/html\r\nAccept-Language: en\r\ncontent-type: a/b", 1, true,
       true, std::nullopt,
       "Accept: text/html\r\nAccept-Language: en\r\nContent-Type: a/b\r\n"
       "Referer: " + url},
      {"x-a: 1\r\n\r\nfoo\r\n", 0, false, true, std::nullopt, "X-A: 1"},
      {"", 0, false, true, Text("a=1"), "\r\nCookie: a=1"},
      {"", 0, false, true, Text("Cookie: a=1"), "\r\nCookie: a=1"},
      {"", 0, false, true, Text("cookie: a=1"), "\r\nCookie: cookie: a=1"},
      {"", 0, false, true, Text(""), ""},
      {"", 1, true, true, Text("s=1; t=2"),
       defaults + "\r\n" + kFormType + "\r\nCookie: s=1; t=2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers);
    server_.ClearRequests();
    WinInetFetchArgs args;
    args.url = url;
    args.method = c.method;
    args.headers = c.headers;
    args.completeHeaders = c.complete;
    args.normalizeHeaders = c.normalize;
    args.cookies = c.cookies;
    Fetch(args);
    EXPECT_EQ(api_.headers, c.block);
    EXPECT_EQ(args.headers, Text(c.headers));  // the caller's text unchanged
    // The flag follows from whether cookies were supplied, not from whether they hold text.
    EXPECT_EQ((api_.flags & INTERNET_FLAG_NO_COOKIES) != 0,
              c.cookies.has_value());
    // The block's lines arrive as sent; a leading empty line is no header.
    const RecordedRequest r = OnlyRequest();
    // The empty-cookie row has an empty block, on which substr(2) would throw std::out_of_range.
    if (c.cookies.has_value() && !c.cookies->empty()) {
      // Dropping two characters removes the leading "\r\n" of the cookie-only rows. In the last
      // row it cuts "Ac" from "Accept", and the remainder is still found in what arrived.
      EXPECT_NE(r.header_block.find(c.block.substr(2)), std::string::npos)
          << r.header_block;
    }
  }
}

// The agent goes out by two routes, the argument of InternetOpenA and a line in the header block.
// The last row makes them differ, "a" against "X", and the server sees the block's line.
TEST_F(WinInetFetchTest, UserAgentRules) {
  struct Case {
    const char* headers;
    bool normalize;
    const char* agent;       // passed to InternetOpenA
    const char* block_line;  // the User-Agent line kept in the block
    const char* sent;        // the User-Agent the server saw
  };
  // In the padded row the agent argument is trimmed to "Y", while the block keeps the spaces
  // around it.
  const Case kCases[] = {
      {"", true, kDefaultAgent, "", kDefaultAgent},
      {"User-Agent: X", true, "X", "User-Agent: X", "X"},
      {"user-agent:  Y  ", true, "Y", "User-Agent:  Y  ", "Y"},
      // Found ignoring case, missed by the case-sensitive cut: the agent is
      // what follows the block's first colon.
      {"user-agent: X", false, "X", "user-agent: X", "X"},
      // ... cut at the end of its line, so no other header rides along.
      {"accept: a\r\nuser-agent: X", false, "a", "user-agent: X", "X"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers);
    server_.ClearRequests();
    WinInetFetchArgs args;
    args.url = server_.Url("/del.php");
    args.headers = c.headers;
    args.normalizeHeaders = c.normalize;
    Fetch(args);
    EXPECT_EQ(api_.agent, c.agent);
    // Rows without a User-Agent line have nothing to look for, and searching for an empty string
    // would succeed on any block.
    if (*c.block_line != '\0') {
      EXPECT_NE(api_.headers.find(c.block_line), std::string::npos)
          << api_.headers;
    }
    EXPECT_EQ(OnlyRequest().Header("User-Agent"), c.sent);
  }
}

TEST_F(WinInetFetchTest, ProxyStringsAndFlags) {
  struct Case {
    const char* url;
    const char* proxy;
    bool socks;
    bool no_redirect;
    uint32_t access_type;
    const char* proxy_name;
    const char* bypass;
    uint32_t flags;
  };
  // Expected in every row; the rest depends on the scheme and on noRedirect. The comparison below
  // is for equality, so a flag added to the fetch must be added here too.
  const uint32_t kAlways = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NEED_FILE;
  const Case kCases[] = {
      {"http://127.0.0.1:1/a", "", false, false, INTERNET_OPEN_TYPE_DIRECT,
       "(null)", "(null)", kAlways | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS},
      {"http://127.0.0.1:1/a", "127.0.0.1:2", false, true,
       INTERNET_OPEN_TYPE_PROXY, "http=127.0.0.1:2", "",
       kAlways | INTERNET_FLAG_NO_AUTO_REDIRECT |
           INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS},
      {"HTTPS://127.0.0.1:1/a", "127.0.0.1:2", false, false,
       INTERNET_OPEN_TYPE_PROXY, "127.0.0.1:2", "",
       kAlways | INTERNET_FLAG_SECURE},
      {"https://127.0.0.1:1/a", "127.0.0.1:2", true, false,
       INTERNET_OPEN_TYPE_PROXY, "SOCKS=127.0.0.1:2", "",
       kAlways | INTERNET_FLAG_SECURE},
      {"127.0.0.1:1/a", "127.0.0.1:2", true, false, INTERNET_OPEN_TYPE_PROXY,
       "SOCKS=127.0.0.1:2", "", kAlways | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    WinInetFetchArgs args;
    args.url = c.url;
    args.proxy = c.proxy;
    args.socksProxy = c.socks;
    args.noRedirect = c.no_redirect;
    // Nothing listens on these ports: only the arguments matter here.
    api_.fail = "HttpSendRequestA";
    // The send is refused by the recorder, so no connection is attempted and the body is empty.
    EXPECT_TRUE(Fetch(args).empty());
    EXPECT_EQ(api_.access_type, c.access_type);
    EXPECT_EQ(api_.proxy, c.proxy_name);
    EXPECT_EQ(api_.bypass, c.bypass);
    EXPECT_EQ(api_.flags, c.flags);
    EXPECT_EQ(api_.host, "127.0.0.1");
    EXPECT_EQ(api_.port, 1u);
    EXPECT_EQ(api_.path, "/a");
    EXPECT_EQ(api_.version, "HTTP/1.1");
    EXPECT_EQ(api_.security_flags, SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                                       SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP);
    // The header query still runs after a failed send, and it offers the full 5000-byte buffer.
    EXPECT_EQ(api_.query_length, 5000u);
  }
}

TEST_F(WinInetFetchTest, HttpProxyGetsTheAbsoluteFormRequest) {
  // The loopback server is the proxy; the address names a port where
  // nothing listens, so only a request through the proxy can succeed.
  LoopbackServer unused;
  // Starting and stopping a server yields a port that was free a moment ago, so a request that
  // bypassed the proxy would find no listener there.
  ASSERT_TRUE(unused.Start());
  const std::string target = unused.Url("/del.php");
  unused.Stop();
  WinInetFetchArgs args;
  args.url = target;
  args.method = 1;
  args.bodyText = "shanchuurl=x";
  args.proxy = "127.0.0.1:" + std::to_string(server_.port());
  EXPECT_EQ(Fetch(args).str(), "done");
  const RecordedRequest r = OnlyRequest();
  // A proxy needs the whole address to know where to forward, so the request target is the full
  // URL rather than just "/del.php".
  EXPECT_EQ(r.method + " " + r.target, "POST " + target);
  EXPECT_EQ(r.body, "shanchuurl=x");
}

TEST_F(WinInetFetchTest, HttpsThroughPlainProxyTunnels) {
  WinInetFetchArgs args;
  args.url = "https://127.0.0.1:1/del.php";
  args.proxy = "127.0.0.1:" + std::to_string(server_.port());
  // The proxy refuses the tunnel (404). Over libcurl the call then fails
  // cleanly; the system service on Windows hands on the proxy's answer.
  const ByteSet body = Fetch(args);
#ifndef _WIN32
  EXPECT_TRUE(body.empty());
#endif
  const RecordedRequest r = OnlyRequest();
  // The tunnel request names host and port without the path. Being the sole request recorded, it
  // also shows that nothing was sent on to the proxy after the refusal.
  EXPECT_EQ(r.method + " " + r.target, "CONNECT 127.0.0.1:1");
}

// Each row lists the complete sequence of calls. Handles are closed in the reverse order of
// opening, and a step that returned null gets no close of its own. The last row, with nothing
// failing, fixes the normal order, including the status query before the raw headers.
TEST_F(WinInetFetchTest, HandleFailuresCloseWhatWasOpened) {
  struct Case {
    const char* fail;
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"InternetOpenA", {"InternetOpenA"}},
      {"InternetConnectA", {"InternetOpenA", "InternetConnectA", "Close(root)"}},
      {"HttpOpenRequestA",
       {"InternetOpenA", "InternetConnectA", "HttpOpenRequestA",
        "Close(connect)", "Close(root)"}},
      {"",
       {"InternetOpenA", "InternetConnectA", "HttpOpenRequestA",
        "InternetSetOptionA", "HttpSendRequestA", "HttpQueryInfoA(status)",
        "HttpQueryInfoA", "Close(request)", "Close(connect)", "Close(root)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fail);
    api_.fail = c.fail;
    api_.calls.clear();
    WinInetFetchArgs args;
    args.url = server_.Url("/del.php");
    args.method = 1;
    args.bodyText = "b";
    // Marker values: when a handle cannot be opened, the outputs must still hold them afterwards.
    args.cookiesOut = "keep";
    args.headersOut = "keep";
    const ByteSet body = Fetch(args);
    EXPECT_EQ(api_.calls, c.calls);
    if (*c.fail != '\0') {
      EXPECT_TRUE(body.empty());
      EXPECT_EQ(args.cookiesOut, Text("keep"));
      EXPECT_EQ(args.headersOut, Text("keep"));
      // bodyText was set, yet its bytes are not handed back when a handle fails.
      EXPECT_TRUE(args.bodyBytes.empty());
    } else {
      EXPECT_EQ(body.str(), "done");
    }
  }
}

TEST_F(WinInetFetchTest, OutsideTextThatWouldChangeTheRequestIsRefused) {
  struct Case {
    const char* what;
    WinInetFetchArgs args;
  };
  // Starts from arguments that would work and lets the row spoil one of them, so a refusal can
  // only come from that change.
  auto with = [this](auto set) {
    WinInetFetchArgs a;
    a.url = server_.Url("/del.php");
    set(a);
    return a;
  };
  // Not const, because Fetch takes its arguments by non-const reference.
  Case cases[] = {
      {"url", with([](WinInetFetchArgs& a) { a.url += "\r\nX-Evil: 1"; })},
      {"cookies", with([](WinInetFetchArgs& a) { a.cookies = Text("a=1\r\nX: 1"); })},
      {"headers", with([](WinInetFetchArgs& a) { a.headers = "A: 1\nX-Evil: 1"; })},
      {"proxy", with([](WinInetFetchArgs& a) { a.proxy = "127.0.0.1:1\r"; })},
      // 16 bits would turn this into port 4464.
      {"port", with([](WinInetFetchArgs& a) { a.url = "http://127.0.0.1:70000/"; })},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    api_.calls.clear();
    EXPECT_TRUE(Fetch(c.args).empty());
    // How far a refused call gets may differ by row, but it must stop before a connection handle
    // is asked for.
    for (const std::string& call : api_.calls) {
      EXPECT_NE(call, "InternetConnectA");
    }
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WinInetFetchTest, ResponseBodyHeadersAndCookies) {
  // The value "deleted" marks a cookie the server wants removed; the attributes after ";" must not
  // end up in the cookie text.
  const std::string block =
      "HTTP/1.1 404 Not Found\r\nSet-Cookie: s=new; path=/\r\n"
      "Set-Cookie: a=deleted; path=/\r\nContent-Length: 4\r\n\r\n";
  server_.Respond("/c", block + "gone");
  struct Case {
    std::optional<Text> cookies;
    bool merge;
    const char* cookies_out;
    std::optional<Text> cookies_after;
  };
  // Traced for the second row: s=new from the response comes first and replaces s=old, a is
  // dropped because its new value is "deleted", and b=2 is kept, giving "s=new; b=2". Without
  // merging, or without supplied cookies, the response's pairs are reported as they are,
  // "a=deleted" included, and args.cookies is not changed.
  const Case kCases[] = {
      {std::nullopt, true, "s=new; a=deleted", std::nullopt},
      {Text("a=1; b=2; s=old"), true, "s=new; b=2", Text("s=new; b=2")},
      {Text("a=1"), false, "s=new; a=deleted", Text("a=1")},
      {Text(""), true, "s=new", Text("s=new")},
  };
  for (const auto& c : kCases) {
    WinInetFetchArgs args;
    args.url = CookieHostUrl("/c");
    args.cookies = c.cookies;
    args.mergeCookies = c.merge;
    EXPECT_EQ(Fetch(args).str(), "gone");  // an error status is no failure
    EXPECT_EQ(args.headersOut.str(), block);
    EXPECT_EQ(args.cookiesOut, Text(c.cookies_out));
    EXPECT_EQ(args.cookies, c.cookies_after);
  }
}

TEST_F(WinInetFetchTest, HeaderBufferOf5000Bytes) {
  // The raw block fits with its NUL in 5000 bytes, or is not read at all:
  // then the 5000 spaces stay and no cookie is found.
  for (size_t size : {4999u, 5000u}) {
    SCOPED_TRACE(size);
    // Ordinary header lines of 50 bytes, the last one cut to the size.
    std::string block = "HTTP/1.1 200 OK\r\nSet-Cookie: z=1; p\r\n";
    // Stops while at least a few bytes are left for the closing line. The first two lines take 37
    // bytes, so for 4999 there are 4962 to fill: 99 lines of 50 leave 12.
    for (int i = 0; block.size() + 50 + 2 < size; ++i) {
      // The number stays at four digits, so the name part is 12 characters and 36 of padding bring
      // the line to 48, plus its line end.
      std::string line = "X-Pad-" + std::to_string(1000 + i) + ": ";
      block += line + std::string(48 - line.size(), 'p') + "\r\n";
    }
    // Three characters for "X: " and four for the two line ends are taken off what is left: 12
    // bytes leave 5 of filler for 4999, and 13 leave 6 for 5000.
    block += "X: " + std::string(size - block.size() - 3 - 4, 'q') + "\r\n\r\n";
    ASSERT_EQ(block.size(), size);
    server_.Respond("/big", block);
    WinInetFetchArgs args;
    args.url = server_.Url("/big");
    // Supplying cookies, even empty ones, switches the api's cookie handling off, so z=1 does not
    // enter the store for 127.0.0.1.
    args.cookies = Text("");
    Fetch(args);
    // 4999 bytes and the NUL fill the buffer exactly; 5000 would need 5001.
    if (size == 4999) {
      EXPECT_EQ(args.headersOut.str(), block);
      EXPECT_EQ(args.cookiesOut, Text("z=1"));
    } else {
      EXPECT_EQ(args.headersOut.str(), std::string(5000, ' '));
      EXPECT_EQ(args.cookiesOut, Text(""));
    }
  }
}

TEST_F(WinInetFetchTest, BodyBytesWinOverBodyText) {
  WinInetFetchArgs args;
  args.url = server_.Url("/del.php");
  args.method = 3;
  args.bodyText = "text";
  // The explicit length keeps the NUL in the middle; a body measured with strlen would end after
  // "b".
  args.bodyBytes = ByteSet(std::string("b\0y", 3));
  Fetch(args);
  EXPECT_EQ(OnlyRequest().body, std::string("b\0y", 3));
  EXPECT_EQ(api_.body, std::string("b\0y", 3));
}

TEST_F(WinInetFetchTest, RedirectsFollowedUnlessNoRedirect) {
  // The redirect has a body of its own, so the text returned tells which of the two answers was
  // delivered.
  server_.Respond("/old", HttpResponse("HTTP/1.1 302 Found",
                                       {"Location: /del.php"}, "moved"));
  for (bool no_redirect : {false, true}) {
    SCOPED_TRACE(no_redirect);
    WinInetFetchArgs args;
    args.url = server_.Url("/old");
    args.noRedirect = no_redirect;
    EXPECT_EQ(Fetch(args).str(), no_redirect ? "moved" : "done");
    // The first 12 characters are the version and status code, enough to show that the headers
    // come from the same hop as the body.
    EXPECT_EQ(args.headersOut.str().substr(0, 12), no_redirect ? "HTTP/1.1 302"
                                                               : "HTTP/1.1 200");
  }
}

// Unlike a handle that fails to open, a send without an answer does overwrite the outputs: the
// headers become the untouched 5000-space buffer and the cookies become empty.
TEST_F(WinInetFetchTest, NoAnswerLeavesBlankHeadersAndEmptyBody) {
  server_.Respond("/drop", "", RouteOptions{.close_without_answer = true});
  WinInetFetchArgs args;
  args.url = server_.Url("/drop");
  EXPECT_TRUE(Fetch(args).empty());
  EXPECT_EQ(args.headersOut.str(), std::string(5000, ' '));
  EXPECT_EQ(args.cookiesOut, Text(""));
}

TEST_F(WinInetFetchTest, StatusAndMessageTellHowTheExchangeWent) {
  server_.Respond("/gone", HttpResponse("HTTP/1.1 404 Not Found", {}, "no"));
  server_.Respond("/drop", "", RouteOptions{.close_without_answer = true});
  server_.Respond("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nsome");
  LoopbackServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string refused = closed.Url("/del.php");
  // Stopped before any fetch, so the connection to this address is refused.
  closed.Stop();
  struct Case {
    std::string url;
    int status;
    const char* messageUtf8;
  } const kCases[] = {
      {server_.Url("/del.php"), 200, "200 OK"},
      {server_.Url("/gone"), 404, "404 Not Found"},
      {server_.Url("/drop"), 0, kWinInetNoResponseUtf8},
      {refused, 0, kWinInetNoResponseUtf8},
      // Wine's service ends a body cut short like a complete one.
      {server_.Url("/cut"), 200, RunningUnderWine() ? "200 OK" : kWinInetReadFailedUtf8},
      {server_.Url("/del.php") + "\r\nX: 1", 0, kWinInetOpenFailedUtf8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    WinInetFetchArgs args;
    args.url = c.url;
    args.method = 1;
    args.statusOut = 7;  // overwritten on every path
    Fetch(args);
    // The status alone does not tell success: the cut-off answer still reports 200, and there the
    // message carries the failure. Both are also written when the address is refused before
    // connecting, where status is 0.
    EXPECT_EQ(args.statusOut, c.status);
    EXPECT_EQ(TextToUtf8(args.messageOut), c.messageUtf8);
  }
  // What the service did not answer leaves the status at 0 too.
  api_.fail = "status";
  WinInetFetchArgs args;
  args.url = server_.Url("/del.php");
  Fetch(args);
  // The server did answer 200 here; the 0 comes from the status query being made to fail.
  EXPECT_EQ(args.statusOut, 0);
}

TEST_F(WinInetFetchTest, StalledServerDoesNotHangTheCall) {
  server_.Respond("/stall", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nsome",
                  RouteOptions{.hold_open_ms = 8000});
  // Must be set before Fetch, as the recorder applies it when the root handle is opened. One
  // second against the server's eight makes the time-out end the read.
  api_.receive_timeout_ms = 1000;
  WinInetFetchArgs args;
  args.url = server_.Url("/stall");
  EXPECT_EQ(Fetch(args).str(), "some");  // what arrived before the stall
}

TEST_F(WinInetFetchTest, CookieStoreCarriesCookiesUnlessCookiesSupplied) {
  server_.Respond("/login", HttpResponse("HTTP/1.1 200 OK",
                                         {"Set-Cookie: wf_sid=42; Path=/"}, ""));
  WinInetFetchArgs login;
  login.url = CookieHostUrl("/login");
  Fetch(login);
  // Cookies from the response are reported even when the caller supplied none and the api's store
  // records them as well.
  EXPECT_EQ(login.cookiesOut, Text("wf_sid=42"));

  for (bool supplied : {false, true}) {
    SCOPED_TRACE(supplied);
    server_.ClearRequests();
    WinInetFetchArgs next;
    next.url = CookieHostUrl("/del.php");
    // An empty text is enough to keep the stored cookie from being sent.
    if (supplied) next.cookies = Text("");
    Fetch(next);
    const std::string cookie = OnlyRequest().Header("Cookie");
    // Both rounds use the store filled by the login above, so the absence in the second comes from
    // the supplied cookies, not from an empty store.
    EXPECT_EQ(cookie.find("wf_sid=42") != std::string::npos, !supplied)
        << cookie;
  }
}

}  // namespace
}  // namespace cr
