// `cache-rebuilder fetch` as the built binary against a loopback server:
// the body's bytes on stdout, the status or numbered failure first on
// stderr, the exit status, and the options reaching the request.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "support/loopback_server.h"

namespace cr {
namespace {

// Without a newline, find returns npos and substr then yields the whole string, so one-line and
// empty stderr work too.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(CliFetchTest, WritesBodyAndStatus) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  // Bytes a text pipeline would mangle: CR LF, control bytes, a NUL, high
  // bytes.
  const std::string binary = std::string("line\r\nnext\x01\x7f\0\xb5\xc4\xff end", 20);
  server.Respond("/bin", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: application/octet-stream"},
                                      binary));
  server.Respond("/missing", HttpResponse("HTTP/1.1 404 Not Found", {}, "no such page"));
  // The Location is relative, so following it also tests that it is resolved against the address
  // requested.
  server.Respond("/moved", HttpResponse("HTTP/1.1 302 Found", {"Location: /bin"}, ""));
  struct Case {
    std::vector<std::string> args;
    // The exit status of the process, not the HTTP one: a 404 still gives 0 because a reply
    // arrived. Only a request that ends in a numbered failure gives 1, as
    // NumberedFailureGivesStatus1 checks.
    int status;
    std::string firstErrLine, out;
  };
  const Case kCases[] = {
      {{server.Url("/bin")}, 0, "200 OK", binary},
      {{server.Url("/missing")}, 0, "404 Not Found", "no such page"},
      {{server.Url("/moved")}, 0, "200 OK", binary},
      {{"--no-redirect", server.Url("/moved")}, 0, "302 Found", ""},
      {{"--method", "head", server.Url("/bin")}, 0, "200 OK", ""},
      // Through the loopback server as the proxy; the name never resolves.
      {{"--proxy", "127.0.0.1:" + std::to_string(server.port()), "http://site.invalid/bin"},
       0, "200 OK", binary},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"fetch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    CliResult r = RunCli(args, 30000);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(FirstLine(r.err), c.firstErrLine);
    // Both sides are std::string, so the comparison covers all 20 bytes of the binary body and
    // does not stop at the NUL in the 13th.
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(CliFetchTest, PrintsTheBytesReceivedOrWithDecodedTheRunsReading) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  // 新闻 in UTF-8 and in code page 936.
  const std::string utf8Page = "<meta charset=\"utf-8\"><p>\xe6\x96\xb0\xe9\x97\xbb</p>";
  const std::string gbkPage = "<meta charset=\"gbk\"><p>\xd0\xc2\xce\xc5</p>";
  // What --decoded prints for gbkPage: the four text bytes become six, while the meta tag still
  // says gbk, since only the encoding changes and not the markup.
  const std::string asUtf8Gbk = "<meta charset=\"gbk\"><p>\xe6\x96\xb0\xe9\x97\xbb</p>";
  // Neither route sends a Content-Type, so the character set can be learnt only from the meta tag
  // in the body.
  server.Respond("/utf8", HttpResponse("HTTP/1.1 200 OK", {}, utf8Page));
  server.Respond("/gbk", HttpResponse("HTTP/1.1 200 OK", {}, gbkPage));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {{server.Url("/utf8")}, utf8Page},
      {{server.Url("/gbk")}, gbkPage},
      // Re-decoded from UTF-8, then written as UTF-8 again.
      {{"--decoded", server.Url("/utf8")}, utf8Page},
      {{"--decoded", server.Url("/gbk")}, asUtf8Gbk},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"fetch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    CliResult r = RunCli(args, 30000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FirstLine(r.err), "200 OK");
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_NE(RunCli({"fetch", "--help"}).out.find("--decoded"), std::string::npos);
}

TEST(CliFetchTest, OptionsReachTheRequest) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
  CliResult r = RunCli({"fetch", "--method", "POST", "--body", "a=1&b=二", "--header",
                        "X-One: 1", "--header", "X-Two: 2", "--timeout", "5",
                        server.Url("/form")});
  EXPECT_EQ(r.status, 0) << r.err;
  // An assertion that ends the test, because indexing an empty list below would be undefined.
  // Exactly one also rules out a repeated request.
  ASSERT_EQ(server.Requests().size(), 1u);
  const RecordedRequest req = server.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/form");
  // The character 二 must arrive as the two bytes B6 FE; a body passed on as UTF-8 would carry
  // three and fail here.
  EXPECT_EQ(req.body, "a=1&b=\xb6\xfe") << "the body in code page 936";
  // Both headers are checked because a second --header must add to the first, not replace it.
  EXPECT_EQ(req.Header("X-One"), "1");
  EXPECT_EQ(req.Header("X-Two"), "2");
}

TEST(CliFetchTest, NumberedFailureGivesStatus1) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  // Taken while the server still runs, so that it holds a port that was really in use.
  const std::string url = server.Url("/");
  server.Stop();  // nobody listens there now
  // Three different causes: a refused connection, text that is no URL, and a scheme other than
  // HTTP.
  const std::vector<std::string> kUrls = {url, "not a url", "ftp://127.0.0.1/"};
  for (const std::string& u : kUrls) {
    SCOPED_TRACE(u);
    CliResult r = RunCli({"fetch", "--timeout", "5", u}, 30000);
    EXPECT_EQ(r.status, 1) << r.err;
    // With position 0, rfind can match only at the very start, so it returns 0 or npos; empty
    // stderr fails as well.
    EXPECT_EQ(r.err.rfind("7", 0), 0u) << r.err;  // "7xx ..." failure text
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace cr
