// The system port over the libcurl layers: each port converts in the code
// page it was made for and keeps its own cache-delete cookie store, so two
// ports used at once on two threads share nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/port.h"
#include "support/loopback_server.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

// What one port made of its requests.
struct PortRun {
  std::vector<HttpResult> pages;
  std::vector<RecordedRequest> seen;  // by its server
};

// `rounds` page requests through a port for `codePage`, with a User-Agent
// and a page that declares UTF-8, each answered by a server of its own.
PortRun RunPort(unsigned codePage, const Text& userAgent, int rounds) {
  PortRun out;
  LoopbackServer server;
  if (!server.Start()) return out;
  server.Respond("/p", HttpResponse("HTTP/1.1 200 OK", {},
                                    "<meta charset=\"utf-8\"><p>\xE4\xB8\xAD</p>"));
  const std::unique_ptr<HttpPort> port = NewSystemPort(codePage);
  for (int i = 0; i < rounds; ++i) {
    HttpRequest request;
    request.url = Text(server.Url("/p"));
    request.userAgent = userAgent;
    out.pages.push_back(port->Fetch(request));
  }
  out.seen = server.Requests();
  return out;
}

TEST(SystemPortTest, EachPortConvertsInItsOwnCodePageWhileAnotherRuns) {
  const Text gbkAgent = Utf8ToText("中文");  // D6 D0 CE C4
  const Text utf8Agent("\xE4\xB8\xAD\xE6\x96\x87");
  constexpr int kRounds = 5;
  PortRun gbk;
  PortRun utf8;
  std::thread a([&] { gbk = RunPort(kCodePageGbk, gbkAgent, kRounds); });
  std::thread b([&] { utf8 = RunPort(kCodePageUtf8, utf8Agent, kRounds); });
  a.join();
  b.join();

  struct Case {
    const PortRun* run;
    std::string agentOnTheWire;
    Text page;  // the re-decoded page, in the port's code page
  } const kCases[] = {
      {&gbk, "\xD6\xD0\xCE\xC4", Text("<meta charset=\"utf-8\"><p>\xD6\xD0</p>")},
      {&utf8, "\xE4\xB8\xAD\xE6\x96\x87",
       Text("<meta charset=\"utf-8\"><p>\xE4\xB8\xAD</p>")},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(c.run->pages.size(), static_cast<size_t>(kRounds));
    ASSERT_EQ(c.run->seen.size(), static_cast<size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(c.run->pages[i].message, Text("200 OK"));
      EXPECT_EQ(c.run->pages[i].text, c.page);
      EXPECT_EQ(c.run->seen[i].Header("User-Agent"), c.agentOnTheWire);
    }
  }
}

TEST(SystemPortTest, CacheDeleteCookiesStayWithTheirPort) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.Respond("/login.php",
                 HttpResponse("HTTP/1.1 200 OK", {"Set-Cookie: sid=42; Path=/"}, "ok"));
  server.Respond("/del.php", HttpResponse("HTTP/1.1 200 OK", {}, "done"));
  // Cookies are kept for a named host, not for an address.
  const std::string base = "http://localhost:" + std::to_string(server.port());
  auto post = [&](HttpPort& port, const std::string& path) {
    HttpRequest request;
    request.kind = HttpRequest::Kind::kScriptPost;
    request.url = Text(base + path);
    request.body = Text("shanchuurl=x");
    return port.Fetch(request);
  };
  const std::unique_ptr<HttpPort> first = NewSystemPort(kCodePageGbk);
  const std::unique_ptr<HttpPort> second = NewSystemPort(kCodePageGbk);
  ASSERT_EQ(post(*first, "/login.php").status, 200);
  server.ClearRequests();
  ASSERT_EQ(post(*first, "/del.php").status, 200);
  ASSERT_EQ(post(*second, "/del.php").status, 200);
  const std::vector<RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Cookie"), "sid=42") << "the port that got the cookie sends it";
  EXPECT_FALSE(seen[1].HasHeader("Cookie")) << "another port has a store of its own";
}

}  // namespace
}  // namespace cr
