// `cache-rebuilder run`, `watch`, `--help` and `--version`, run as the
// built binary: exit statuses, the printed box texts, the requests a run
// makes against a loopback site, the settings file kept byte for byte
// unless --save, and Ctrl-C.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "support/child_process.h"
#include "support/loopback_server.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

const char kNoSite[] = "请输入您的网址";
const char kNoSitemap[] = "未获取到网址信息，请检查网址是否填写正确";
const char kDone[] = "重建完毕。";

int Count(const std::vector<std::string>& v, const std::string& s) {
  int n = 0;
  for (const std::string& x : v) n += x == s;
  return n;
}

class CliRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = CliScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings_ = dir_ + "/shezhi.ini";
  }
  std::string dir_;
  std::string settings_;  // never the file beside the binary
};

TEST_F(CliRunTest, ExitStatusAndBoxesFollowTheRunsEnd) {
  // A port nobody listens on.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
  };
  // "重建完毕。" only when the run reached its end: cron mail and scripts
  // must not read "done" after a failure.
  const Case kCases[] = {
      {"no site address", {}, 2, {kNoSite}},
      {"explicitly empty site", {"--site", "", "-q"}, 2, {kNoSite}},
      {"unreachable sitemap", {"--site", unreachable}, 1, {kNoSitemap}},
      {"whole-site mode, unreachable", {"--site", unreachable, "--all"}, 1, {kNoSitemap}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"run", "--settings", settings_, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult r = RunCli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.OutLines(), c.lines);
  }
}

TEST_F(CliRunTest, BadCommandLinesGiveUsageAndStatus2) {
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"frobnicate"},
      {"run", "--bogus"},
      {"run", "--site"},
      {"run", "--site", "http://a/\r\nX-Injected: 1"},
      {"run", "--site", "http://a/\n"},
      {"run", "--site", "\xff\xfe/"},
      {"run", "--site", "http://\xc0\xaf/"},  // overlong UTF-8
      {"run", "--site", "http://a/😀/"},      // not in code page 936
      {"run", "--delay", "abc"},
      {"run", "--pages", "99999999999"},
      {"run", "--all", "--today"},
      {"run", "--save=yes"},
      {"run", "extra"},
      {"run", "--method", "GET"},  // a fetch option
      {"run", "--settings", ""},
      {"run", "--user-agent"},
      {"run", "--user-agent", ""},
      {"run", "--user-agent", "   "},
      {"run", "--user-agent", "A\tB"},
      {"run", "--user-agent", "Phone\x7f"},
      {"run", "--user-agent", "手机"},
      {"run", "--user-agent", std::string(1001, 'x')},
      {"run", "--gentle=yes"},
      {"run", "--keep-alive=1"},
      {"fetch", "--keep-alive", "http://a/"},
      {"demo", "--user-agent", "x"},
      {"run", "-x"},      // unknown one-letter option
      {"run", "-q=1"},    // a switch takes no value
      {"fetch", "-q", "http://a/"},  // --quiet is not a fetch option
      {"watch", "--bogus"},
      {"demo", "--site", "http://a/"},
      {"fetch"},
      {"fetch", "http://a/", "http://b/"},
      {"fetch", "--method", "BREW", "http://a/"},
      {"fetch", "--timeout", "-1", "http://a/"},
      {"fetch", "--timeout", "soon", "http://a/"},
      {"run", "--max-time", "0"},
      {"watch", "--max-time", "-5"},
      {"fetch", "--max-time", "1e3", "http://a/"},
      {"demo", "--max-time", "5"},
      {"fetch", "--header", "no colon", "http://a/"},
      {"fetch", "--header", "X: 1\r\nY: 2", "http://a/"},
  };
  const std::string before = "[您的网址]\r\n您的网址=http://keep/\r\n";
  WriteFileBytes(settings_, before);
  for (const auto& args : kCases) {
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    std::vector<std::string> full = args;
    if (!args.empty() && (args[0] == "run" || args[0] == "watch")) {
      full.insert(full.begin() + 1, {"--settings", settings_});
    }
    CliResult r = RunCli(full, 10000);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "no run, no box";
    EXPECT_EQ(r.err.rfind("cache-rebuilder: ", 0), 0u) << r.err;
    // The reason, then that command's usage and where its help is; not
    // the synopses of every command.
    const char* const kCommands[] = {"run", "watch", "fetch", "demo"};
    const std::string command =
        std::find(std::begin(kCommands), std::end(kCommands), args.empty() ? "" : args[0]) !=
                std::end(kCommands)
            ? args[0]
            : "";
    if (command.empty()) {
      EXPECT_NE(r.err.find("\nusage: cache-rebuilder COMMAND [OPTIONS]"), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("run, watch, fetch, demo"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Try 'cache-rebuilder --help'"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("\nusage: cache-rebuilder " + command + " "), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("Try 'cache-rebuilder " + command + " --help'"), std::string::npos)
          << r.err;
      for (const char* other : kCommands) {
        if (other != command) {
          EXPECT_EQ(r.err.find(std::string("cache-rebuilder ") + other), std::string::npos)
              << r.err;
        }
      }
    }
  }
  EXPECT_EQ(ReadFileBytes(settings_), before);
}

TEST_F(CliRunTest, HelpAndVersion) {
  CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: cache-rebuilder", 0), 0u);
  for (const char* command : {"run", "watch", "fetch", "demo"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  }
  EXPECT_EQ(RunCli({"-h"}).out, help.out);

  // Each command's help lists its own options and not the others'.
  struct Case {
    const char* command;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  };
  const Case kCases[] = {
      {"run",
       {"--site URL", "ending in \"/\"", "--delay MS", "at least 300 ms", "50 ms",
        "--pages N", "highest page number probed per column", "-q, --quiet", "--save",
        "Settings file in use: "},
       {"--method", "--timeout"}},
      {"watch", {"--site URL", "600000", "-q, --quiet", "Settings file in use: "}, {"--body"}},
      {"fetch",
       {"--method VERB", "--header LINE", "--timeout S", "seconds", "URL"},
       {"--site", "--quiet", "Settings file in use"}},
      {"demo", {"--delay MS", "--pages N", "127.0.0.1"}, {"--site", "--save", "--settings"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    CliResult r = RunCli({c.command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: cache-rebuilder ") + c.command + " ", 0), 0u)
        << r.out;
    // Wrapped lines joined, so a phrase may span a line break.
    std::string flat;
    for (char ch : r.out) {
      const bool space = ch == ' ' || ch == '\n';
      if (!space || (!flat.empty() && flat.back() != ' ')) flat += space ? ' ' : ch;
    }
    for (const std::string& s : c.shown) EXPECT_NE(flat.find(s), std::string::npos) << s;
    for (const std::string& s : c.notShown) EXPECT_EQ(flat.find(s), std::string::npos) << s;
    EXPECT_EQ(RunCli({c.command, "-h"}).out, r.out);
  }
  // Help lines fit an 80-column terminal, wherever the build directory and
  // the settings file are: only the line naming the file is as long as
  // its path makes it.
  const std::string deep = dir_ + "/" + std::string(120, 'd') + "/" + std::string(90, 'e') +
                           "/shezhi.ini";
  for (const std::string& file : {settings_, deep}) {
    for (const char* command : {"run", "watch", "fetch", "demo"}) {
      SCOPED_TRACE(std::string(command) + " " + file.substr(0, 40));
      std::vector<std::string> args = {command};
      if (command[0] == 'r' || command[0] == 'w') args.insert(args.end(), {"--settings", file});
      args.push_back("--help");
      const std::string out = RunCli(args).out;
      size_t start = 0;
      while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (line != "Settings file in use: " + file) {
          EXPECT_LE(line.size(), 79u) << line;
        }
        start = end + 1;
      }
      if (args.size() > 2) {
        // The file in use is the one --settings names.
        EXPECT_NE(out.find("\nSettings file in use: " + file + "\n"), std::string::npos) << out;
      }
    }
  }

  // The program's name and release, as packages and scripts compare them.
  CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "cache-rebuilder 4.1.0\n");
}

TEST_F(CliRunTest, RunMakesTheRequestsOfTheChosenMode) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.Respond("/sitemapday.txt", SitemapResponse(server, {"/news/", "/a.html", "/s.php?id=1"}));
  server.Respond("/sitemap.txt", SitemapResponse(server, {"/a.html", "/b.html", "/c.html"}));
  server.Respond("/news_1/", HttpResponse("HTTP/1.1 200 OK", {}, "list one"));
  server.Respond("/news_2/", HttpResponse("HTTP/1.1 200 OK", {}, "list one"));  // repeats
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  struct Case {
    const char* mode;
    std::vector<std::string> requests;
  };
  const Case kCases[] = {
      {"--today",
       {"GET /sitemapday.txt", "POST /del.php", "GET /news/", "GET /a.html", "POST /del.php",
        "GET /s.php?id=1", "GET /news_1/", "GET /news_2/"}},
      {"--all", {"GET /sitemap.txt", "GET /a.html", "GET /b.html", "GET /c.html"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    server.ClearRequests();
    CliResult r = RunCli({"run", "--settings", settings_, "--quiet", c.mode, "--site",
                          server.Url("/"), "--interface", server.Url("/del.php"), "--delay",
                          "0", "--pages", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.OutLines(), std::vector<std::string>{kDone});
    EXPECT_EQ(RequestTargets(server), c.requests);
    for (const RecordedRequest& req : server.Requests()) {
      if (req.method == "POST") {
        EXPECT_EQ(req.body.rfind("shanchuurl=", 0), 0u) << req.body;
      }
    }
  }
}

TEST_F(CliRunTest, SettingsFileIsKeptByteForByteUnlessSave) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.Respond("/sitemapday.txt", SitemapResponse(server, {"/a.html", "/b.html", "/c.html"}));
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  // Odd but valid content: a foreign section, LF-only lines, spaces.
  const std::string before = Utf8ToText("; kept\n[其他]\nx = 1\n[您的网址]\n您的网址 = " +
                                        server.Url("/") + "\n[延时时间]\n延时时间=abc\n")
                                 .str();
  WriteFileBytes(settings_, before);

  // The site comes from the file; an option overrides another field.
  CliResult r = RunCli({"run", "--settings", settings_, "--quiet", "--pages", "9"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(RequestTargets(server), "GET /sitemapday.txt"), 1);
  EXPECT_EQ(ReadFileBytes(settings_), before);

  CliResult saved = RunCli({"run", "--settings", settings_, "--quiet", "--pages", "9", "--save"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  const std::string after = ReadFileBytes(settings_);
  EXPECT_NE(after, before);
  for (const char* expected : {"分页数量=9", "延时时间=abc", "x = 1"}) {
    EXPECT_NE(after.find(Utf8ToText(expected).str()), std::string::npos) << expected;
  }
  EXPECT_NE(after.find(server.Url("/")), std::string::npos);
}

TEST_F(CliRunTest, MissingSettingsFileIsNotCreatedWithoutSave) {
  CliResult r = RunCli({"run", "--settings", settings_, "--quiet"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::filesystem::exists(settings_));
  CliResult saved = RunCli({"run", "--settings", settings_, "--quiet", "--save"});
  EXPECT_EQ(saved.status, 2);
  // Written before the run found the site address empty.
  EXPECT_NE(ReadFileBytes(settings_).find(Utf8ToText("[接口地址]").str()), std::string::npos);
}

TEST_F(CliRunTest, InterruptStopsRunBeforeItsNextRequest) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  std::vector<std::string> pages;
  for (int i = 0; i < 30; ++i) pages.push_back("/p" + std::to_string(i) + ".html");
  server.Respond("/sitemap.txt", SitemapResponse(server, pages));
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  size_t atInterrupt = 0;
  CliResult r = RunCli({"run", "--settings", settings_, "--quiet", "--all", "--site",
                        server.Url("/"), "--delay", "2000"},
                       30000, [&] {
                         if (server.Requests().size() < 3) return false;
                         atInterrupt = server.Requests().size();
                         return true;
                       });
  // 30 pages with 2 s pauses would outlast the time limit: the pause in
  // progress is cut short.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "") << "a stopped run shows no completion box";
  EXPECT_EQ(server.Requests().size(), atInterrupt);
}

// The pause sleeps to its deadline: never shorter than asked, and cut
// short by Ctrl-C however long it is.
TEST_F(CliRunTest, PauseLastsItsTimeAndEndsAtAnInterrupt) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.Respond("/sitemap.txt", SitemapResponse(server, {"/a.html", "/b.html", "/c.html"}));
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  const auto start = std::chrono::steady_clock::now();
  CliResult full = RunCli({"run", "--settings", settings_, "--quiet", "--all", "--pages", "0",
                           "--site", server.Url("/"), "--delay", "350"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_GE(elapsed, std::chrono::milliseconds(3 * 350));

  // Ten minutes of pause after the first page; the test's limit is far
  // shorter, so only a pause that wakes for the signal ends in time.
  LoopbackServer slow;
  ASSERT_TRUE(slow.Start());
  slow.Respond("/sitemap.txt", SitemapResponse(slow, {"/a.html", "/b.html", "/c.html"}));
  slow.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  CliResult cut = RunCli({"run", "--settings", settings_, "--quiet", "--all", "--site",
                          slow.Url("/"), "--delay", "600000"},
                         60000, [&] { return slow.Requests().size() >= 2; });
  EXPECT_FALSE(cut.timedOut);
  EXPECT_EQ(cut.status, 130);
  EXPECT_EQ(slow.Requests().size(), 2u);
}

TEST_F(CliRunTest, WatchRepeatsRunsUntilInterrupted) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.Respond("/sitemapday.txt", SitemapResponse(server, {"/a.html", "/b.html", "/c.html"}));
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  // Period = pages × delay + 600000 ms; these fields make it 500 ms, while
  // the run's own pauses stay at their 300 ms floor.
  CliResult r = RunCli(
      {"watch", "--settings", settings_, "--quiet", "--site", server.Url("/"), "--pages", "5",
       "--delay", "-119900"},
      60000, [&] { return Count(RequestTargets(server), "GET /sitemapday.txt") >= 3; });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "") << "continuous runs show no completion box";
  const std::vector<std::string> targets = RequestTargets(server);
  const int runs = Count(targets, "GET /sitemapday.txt");
  EXPECT_GE(runs, 3);
  EXPECT_LE(runs, 4);
  // No overlapping runs: each sitemap download is followed by its three pages.
  for (size_t i = 0; i + 1 < targets.size(); ++i) {
    if (targets[i] == "GET /sitemapday.txt" && i + 3 < targets.size()) {
      EXPECT_EQ(targets[i + 1], "GET /a.html");
      EXPECT_EQ(targets[i + 3], "GET /c.html");
    }
  }
  EXPECT_NE(r.err.find("runs: "), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(settings_));
}

TEST_F(CliRunTest, WatchWithoutSiteAddressEndsAtOnce) {
  CliResult r = RunCli({"watch", "--settings", settings_, "--quiet"}, 10000);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.OutLines(), std::vector<std::string>{kNoSite});
}

TEST_F(CliRunTest, ProgressLineOnTerminalOnlyAndWithoutForeignEscapes) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  // A sitemap line that would drive the terminal if printed as it is.
  server.Respond("/sitemapday.txt",
                 HttpResponse("HTTP/1.1 200 OK", {},
                              server.Url("/a.html") + "\r\n" + server.Url("/\x1b]0;owned\x07b") +
                                  "\r\n" + server.Url("/c.html") + "\r\n"));
  server.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  // The second address cannot be requested; its failure line is cleaned
  // like the progress line.
  const std::vector<std::string> args = {"run", "--settings", settings_, "--site",
                                         server.Url("/"), "--delay", "0", "--allow-failures"};
  CliResult shown = RunCliOnTerminal(args);
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("[1/3]"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("[3/3]"), std::string::npos);
  // Each part is labelled; from the second address on, with the time left.
  EXPECT_TRUE(std::regex_search(
      shown.out, std::regex("\\[3/3\\] [0-9]+\\.[0-9] s elapsed, about [0-9]+ s left \\| "
                            "last: 200 OK \\| now: http://127\\.0\\.0\\.1:[0-9]+/c\\.html")))
      << shown.out;
  EXPECT_NE(shown.out.find(kDone), std::string::npos);
  // The only escape sequence is the line erase of the progress line.
  for (size_t at = shown.out.find('\x1b'); at != std::string::npos;
       at = shown.out.find('\x1b', at + 1)) {
    EXPECT_EQ(shown.out.compare(at, 3, "\x1b[K"), 0) << shown.out.substr(at, 12);
  }
  EXPECT_EQ(shown.out.find('\x07'), std::string::npos);

  std::vector<std::string> quietArgs = args;
  quietArgs.push_back("--quiet");
  CliResult quiet = RunCliOnTerminal(quietArgs);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out.find("[1/3]"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace cr
