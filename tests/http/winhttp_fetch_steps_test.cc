// WinHttpFetch step by step, through the recording wrapper over the real
// WinHTTP functions: which message each failing step leaves, which handles
// are closed and in what order, when window events are processed, and what
// each WinHTTP function is handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/winhttp/fetch.h"
#include "support/failing_winhttp.h"
#include "support/fake_desktop.h"
#include "support/loopback_server.h"
#include "support/text_printer.h"
#include "system/automation.h"
#include "system/codepage.h"

namespace cr {
namespace {

using Roles = std::vector<std::string>;

class WinHttpStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.Respond("/page", HttpResponse("HTTP/1.1 200 OK", {}, "page body"));
    // After every network call, only the closing may follow the events.
    desktop_.onProcessEvents = [this] {
      if (api_ != nullptr) calls_at_events_.push_back(api_->calls().size());
      com_at_events_.push_back(ComInitializeDepth());
    };
  }

  WinHttpFetchArgs Args() {
    WinHttpFetchArgs a;
    a.url = server_.Url("/page");
    a.messageOut = "preset";
    a.headersOut = "preset";
    a.bodyOut = ByteSet(std::string("preset"));
    a.processEvents = [this] { desktop_.ProcessEvents(); };
    return a;
  }

  FakeDesktop desktop_;
  LoopbackServer server_;
  FailingWinHttp* api_ = nullptr;
  std::vector<size_t> calls_at_events_;
  std::vector<int> com_at_events_;
};

TEST_F(WinHttpStepsTest, EachFailingStep) {
  const Roles kNone = {"null", "null", "null"};
  const Roles kSession = {"null", "null", "session"};
  const Roles kConnection = {"null", "connection", "session"};
  const Roles kAll = {"request", "connection", "session"};
  struct Case {
    const char* fail;
    int occurrence;
    const char* fail_too;  // a second failing call, or ""
    const char* message;   // UTF-8
    Roles closed;
    int events;
    const char* result;
  } const kCases[] = {
      {"WinHttpCheckPlatform", 1, "", "700 当前系统不支持WinHttp服务!", kNone, 0, ""},
      {"WinHttpCrackUrl", 1, "", "701 解析URL地址失败!", kNone, 1, ""},
      {"WinHttpOpen", 1, "", "702 创建WinHttp会话失败!", kNone, 1, ""},
      {"WinHttpSetTimeouts", 1, "", "705 设置超时时间失败!", kSession, 1, ""},
      {"WinHttpConnect", 1, "", "703 创建WinHttp连接失败!", kSession, 1, ""},
      {"WinHttpOpenRequest", 1, "", "704 创建WinHttp请求失败!", kConnection, 1, ""},
      {"WinHttpSetCredentials", 1, "", "707 设置代理凭证失败!", kAll, 0, ""},
      {"WinHttpSetCredentials", 2, "", "707 设置代理凭证失败!", kAll, 0, ""},
      {"WinHttpSetOption", 1, "", "708 禁止自动设置Cookies失败!", kAll, 0, ""},
      {"WinHttpSetOption", 2, "", "709 重定向设置失败!", kAll, 0, ""},
      {"WinHttpAddRequestHeaders", 1, "", "710 设置协议头失败!", kAll, 1, ""},
      {"WinHttpSendRequest", 1, "", "711 发送请求失败!", kAll, 1, ""},
      {"WinHttpReceiveResponse", 1, "", "712 服务器未响应!", kAll, 1, ""},
      // A failed read stays reported: the status text does not replace it,
      // though the outputs are made from what was read.
      {"WinHttpReadData", 1, "WinHttpQueryHeaders", "713 读取数据失败!", kAll, 1, ""},
      {"WinHttpReadData", 1, "", "713 读取数据失败!", kAll, 2, ""},
      {"WinHttpQueryHeaders", 2, "", "preset", kAll, 1, ""},
      {"WinHttpQueryDataAvailable", 1, "", "200 OK", kAll, 2, ""},
      {"WinHttpCloseHandle", 0, "", "200 OK", kAll, 2, "page body"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.fail) + " #" + std::to_string(c.occurrence));
    FailingWinHttp api;
    api_ = &api;
    calls_at_events_.clear();
    com_at_events_.clear();
    desktop_.Clear();
    api.FailAt(c.fail, c.occurrence);
    if (*c.fail_too) api.FailAt(c.fail_too, 2);
    WinHttpFetchArgs a = Args();
    // Both credential pairs and the redirect switch, so that every optional
    // step runs.
    a.userName = "u";
    a.password = "p";
    a.proxyUser = "pu";
    a.proxyPassword = "pp";
    a.noRedirect = true;
    a.proxy = "";  // the proxy pair alone sets credentials, no proxy
    const int com_before = ComInitializeDepth();
    Text result = WinHttpFetch(a, api);
    EXPECT_EQ(TextToUtf8(a.messageOut), c.message);
    // The kind names the same failure as the text.
    EXPECT_EQ(a.errorOut != HttpError::kNone, c.message[0] == '7');
    if (a.errorOut != HttpError::kNone) {
      EXPECT_EQ(HttpErrorUtf8(a.errorOut), std::string(c.message));
    }
    EXPECT_EQ(result.str(), c.result);
    // The call's own COM initialisation spans all of it, the decoding adds
    // a nested one, and both are undone on every path.
    EXPECT_EQ(ComInitializeDepth(), com_before);
    std::vector<int> com_expected;
    if (c.events == 2) com_expected.push_back(com_before + 2);
    if (c.events >= 1) com_expected.push_back(com_before + 1);
    EXPECT_EQ(com_at_events_, com_expected);
    EXPECT_EQ(api.Closed(), c.closed);
    EXPECT_EQ(desktop_.processEventsCount(), c.events);
    // Events come after every call but the closing ones.
    for (size_t at : calls_at_events_) {
      for (size_t i = at; i < api.calls().size(); ++i) {
        EXPECT_EQ(api.calls()[i].name, "WinHttpCloseHandle");
      }
    }
    // The outputs are written exactly when the decoding ran.
    bool wrote = c.events == 2;
    EXPECT_EQ(a.headersOut == Text("preset"), !wrote);
    EXPECT_EQ(a.bodyOut == ByteSet(std::string("preset")), !wrote);
    api_ = nullptr;
  }
}

TEST_F(WinHttpStepsTest, WhatEachFunctionIsHanded) {
  FailingWinHttp api;
  WinHttpFetchArgs a = Args();
  a.method = 1;
  a.bodyText = "k=v";
  a.userName = "u";
  a.password = "p";
  a.noRedirect = true;
  EXPECT_EQ(WinHttpFetch(a, api), Text("page body"));

  // The body takes as many query/read rounds as the transfer needs; the
  // rest of the order is fixed.
  std::vector<std::string> names;
  int reads = 0;
  for (const auto& c : api.calls()) {
    if (c.name == "WinHttpReadData") ++reads;
    if (c.name != "WinHttpQueryDataAvailable" && c.name != "WinHttpReadData") {
      names.push_back(c.name);
    }
  }
  EXPECT_GE(reads, 1);
  EXPECT_EQ(api.CallsOf("WinHttpQueryDataAvailable").size(), reads + 1u);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "WinHttpCheckPlatform", "WinHttpCrackUrl", "WinHttpOpen",
                       "WinHttpSetTimeouts", "WinHttpConnect",
                       "WinHttpOpenRequest", "WinHttpSetCredentials",
                       "WinHttpSetOption", "WinHttpSetOption",
                       "WinHttpAddRequestHeaders", "WinHttpSendRequest",
                       "WinHttpReceiveResponse", "WinHttpQueryHeaders",
                       "WinHttpQueryHeaders", "WinHttpCloseHandle",
                       "WinHttpCloseHandle", "WinHttpCloseHandle"}));

  const Dword kAsk = kWinHttpLengthAsk;
  auto crack = api.CallsOf("WinHttpCrackUrl")[0];
  EXPECT_EQ(crack.strings[0], a.url);
  EXPECT_EQ(crack.numbers, (std::vector<long long>{
                               static_cast<long long>(a.url.size()), 0,
                               sizeof(WinHttpUrlComponents), kAsk, kAsk, 0, 0,
                               kAsk, kAsk}));
  auto open = api.CallsOf("WinHttpOpen")[0];
  EXPECT_EQ(open.strings, (std::vector<Text>{"(null)", "", "(null)"}));
  // A session of the call's own keeps no connection past the call.
  EXPECT_EQ(open.numbers,
            (std::vector<long long>{kWinHttpAccessTypeNoProxy, kCrOpenNoKeptConnections}));
  auto connect = api.CallsOf("WinHttpConnect")[0];
  EXPECT_EQ(connect.strings[0], Text("127.0.0.1"));
  EXPECT_EQ(connect.numbers[0], server_.port());
  auto request = api.CallsOf("WinHttpOpenRequest")[0];
  EXPECT_EQ(request.strings,
            (std::vector<Text>{"POST", "/page", "(null)", "(null)"}));
  EXPECT_EQ(request.numbers, (std::vector<long long>{0, 0}));
  auto credentials = api.CallsOf("WinHttpSetCredentials")[0];
  EXPECT_EQ(credentials.strings, (std::vector<Text>{"u", "p"}));
  EXPECT_EQ(credentials.numbers, (std::vector<long long>{0, 1, 0}));
  auto options = api.CallsOf("WinHttpSetOption");
  EXPECT_EQ(options[0].numbers, (std::vector<long long>{63, 1, 4}));
  EXPECT_EQ(options[1].numbers, (std::vector<long long>{63, 2, 4}));
  auto headers = api.CallsOf("WinHttpAddRequestHeaders")[0];
  EXPECT_EQ(headers.numbers,
            (std::vector<long long>{static_cast<long long>(headers.strings[0].size()),
                                    kWinHttpAddreqFlagAdd}));
  auto send = api.CallsOf("WinHttpSendRequest")[0];
  EXPECT_EQ(send.strings[0], Text("(null)"));
  EXPECT_EQ(send.numbers, (std::vector<long long>{0, 3, 3, 0}));
  auto queries = api.CallsOf("WinHttpQueryHeaders");
  EXPECT_EQ(queries[0].numbers, (std::vector<long long>{22, 0, 0, 0}));
  EXPECT_EQ(queries[1].numbers[0], 22);
  EXPECT_EQ(queries[1].numbers[1], 1);
  EXPECT_GT(queries[1].numbers[2], 0);  // the size the first query reported
  EXPECT_EQ(queries[1].numbers[3], 0);
  EXPECT_EQ(api.Closed(), (Roles{"request", "connection", "session"}));
}

TEST_F(WinHttpStepsTest, OptionsFollowTheArguments) {
  struct Case {
    const char* name;
    Text url;
    Text proxy;
    Text cookies;
    Text user, password;
    int timeout;
    bool complete;
    // Expected:
    long long access;
    Text proxy_name;
    long long flags;
    long long timeout_ms;
    std::vector<long long> option;  // the cookie step's option and value
    size_t credential_calls;
    size_t header_calls;
  } const kCases[] = {
      {"http proxy", "http://127.0.0.1:1/", "127.0.0.1:8888", "", "", "", 0,
       true, 3, "http=127.0.0.1:8888", 0, 30000, {63, 1}, 0, 1},
      {"https proxy", "https://127.0.0.1:1/", "127.0.0.1:8888", "", "", "", -5,
       true, 3, "127.0.0.1:8888", 0x00800000, 30000, {63, 1}, 0, 1},
      {"cookies given", "http://127.0.0.1:1/", "", "a=1", "u", "", 5, true, 1,
       "", 0, 5000, {79, 1}, 0, 1},
      {"empty block", "http://127.0.0.1:1/", "", "", "", "p", 1, false, 1, "",
       0, 1000, {63, 1}, 0, 0},
      {"huge timeout", "http://127.0.0.1:1/", "", "", "", "", 2147484, true, 1,
       "", 0, 2147483647, {63, 1}, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FailingWinHttp api;
    api.FailAt("WinHttpSendRequest");  // nothing leaves the process
    WinHttpFetchArgs a;
    a.url = c.url;
    a.proxy = c.proxy;
    a.cookies = c.cookies;
    a.userName = c.user;
    a.password = c.password;
    a.timeoutSeconds = c.timeout;
    a.maxSeconds = 2147483647;  // the request's deadline out of the way
    a.completeHeaders = c.complete;
    WinHttpFetch(a, api);
    EXPECT_EQ(TextToUtf8(a.messageOut), "711 发送请求失败!");
    auto open = api.CallsOf("WinHttpOpen")[0];
    EXPECT_EQ(open.numbers[0], c.access);
    EXPECT_EQ(open.strings[1], c.proxy_name);
    EXPECT_EQ(api.CallsOf("WinHttpOpenRequest")[0].numbers[1], c.flags);
    EXPECT_EQ(api.CallsOf("WinHttpSetTimeouts")[0].numbers,
              std::vector<long long>(4, c.timeout_ms));
    auto option = api.CallsOf("WinHttpSetOption")[0].numbers;
    EXPECT_EQ(std::vector<long long>(option.begin(), option.begin() + 2), c.option);
    EXPECT_EQ(api.CallsOf("WinHttpSetCredentials").size(), c.credential_calls);
    EXPECT_EQ(api.CallsOf("WinHttpAddRequestHeaders").size(), c.header_calls);
  }
  // No step may wait longer than the whole request: the deadline caps the
  // four time-outs, whatever timeoutSeconds says.
  for (int timeout : {0, 60}) {
    FailingWinHttp api;
    api.FailAt("WinHttpSendRequest");
    WinHttpFetchArgs a;
    a.url = "http://127.0.0.1:1/";
    a.timeoutSeconds = timeout;
    a.maxSeconds = 5;
    WinHttpFetch(a, api);
    EXPECT_EQ(api.CallsOf("WinHttpSetTimeouts")[0].numbers, std::vector<long long>(4, 5000));
  }
}

TEST_F(WinHttpStepsTest, RealFailuresLeaveTheirMessage) {
  struct Case {
    Text url;
    const char* message;
  } const kCases[] = {
      {"", "701 解析URL地址失败!"},
      {"ftp://127.0.0.1/", "701 解析URL地址失败!"},
      {"http://127.0.0.1:8080_1/", "701 解析URL地址失败!"},
      {"http://127.0.0.1:1/", "711 发送请求失败!"},  // nobody listens
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url.str());
    desktop_.Clear();
    WinHttpFetchArgs a;
    a.url = c.url;
    a.processEvents = [this] { desktop_.ProcessEvents(); };
    EXPECT_EQ(WinHttpFetch(a), Text());
    EXPECT_EQ(TextToUtf8(a.messageOut), c.message);
    EXPECT_EQ(desktop_.processEventsCount(), 1);
  }
  EXPECT_EQ(WinHttpFetch(Text(server_.Url("/page"))), Text("page body"));
}

}  // namespace
}  // namespace cr
