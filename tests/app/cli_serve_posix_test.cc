// End to end: `serve` over five site files against a real nginx that
// serves five sites by host name, each on its own 127.0.0.x address. The
// sites differ in schedule, mode, filters, limit and User-Agent; one is a
// settings file. `check` finds a planted mistake with its line; then the
// daemon runs every site at its own pace (no two requests of a site closer
// than its pause), never more than --jobs sites at once; SIGHUP adds one
// site and removes another; `status` and status.json agree with nginx's
// log; metrics.prom passes promtool; SIGTERM ends the daemon quickly with
// status 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "form/json_reader.h"
#include "support/child_process.h"
#include "system/codepage.h"

namespace cr {
namespace {

using ::testing::HasSubstr;
using Steady = std::chrono::steady_clock;

constexpr int kSites = 6;  // 127.0.0.2 .. 127.0.0.7; the last one joins on SIGHUP

std::string Host(int i) { return "127.0.0." + std::to_string(i + 2); }

struct Hit {
  std::string host;
  double endSeconds = 0;   // nginx's $msec: when the response went out
  double tookSeconds = 0;  // $request_time
  std::string uri;
  std::string agent;
};

// nginx on one port of six loopback addresses, a document root per host.
class MultiSiteNginx {
 public:
  bool Start(const std::string& dir, std::string* error) {
    dir_ = dir;
    std::filesystem::create_directories(dir_ + "/tmp");
    port_ = FreeLoopbackPort();
    // 127.0.0.1 too, so that the fixture's readiness check finds it.
    std::string servers = "  server {\n    listen 127.0.0.1:" + std::to_string(port_) +
                          ";\n    return 404;\n  }\n";
    for (int i = 0; i < kSites; ++i) {
      const std::string root = dir_ + "/root" + std::to_string(i);
      std::filesystem::create_directories(root + "/slow");
      servers += "  server {\n    listen " + Host(i) + ":" + std::to_string(port_) +
                 ";\n    server_name " + Host(i) + ";\n    root " + root + ";\n  }\n";
    }
    const std::string conf =
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir_ +
        "/nginx.pid;\nerror_log " + dir_ + "/error.log info;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  log_format hits '$host $msec $request_time $request_uri \"$http_user_agent\"';\n"
        "  access_log " + dir_ + "/access.log hits;\n"
        "  client_body_temp_path " + dir_ + "/tmp/body;\n  proxy_temp_path " + dir_ +
        "/tmp/proxy;\n  fastcgi_temp_path " + dir_ + "/tmp/fastcgi;\n  uwsgi_temp_path " +
        dir_ + "/tmp/uwsgi;\n  scgi_temp_path " + dir_ + "/tmp/scgi;\n"
        "  types { text/html html; text/plain txt; }\n  default_type text/html;\n"
        "  keepalive_timeout 5;\n" + servers + "}\n";
    WriteFileBytes(dir_ + "/nginx.conf", conf);
    pid_ = SpawnChild({"/usr/sbin/nginx", "-p", dir_, "-c", dir_ + "/nginx.conf"},
                      dir_ + "/nginx.out");
    if (pid_ < 0) {
      *error = "cannot start nginx";
      return false;
    }
    if (WaitUntilListening(pid_, {port_}, std::chrono::seconds(10)) != ChildStart::kListening) {
      *error = "nginx does not listen: " + ReadFileBytes(dir_ + "/error.log");
      return false;
    }
    return true;
  }
  ~MultiSiteNginx() {
    if (pid_ > 0) StopChild(pid_, std::chrono::seconds(2));
  }
  std::string Root(int i) const { return dir_ + "/root" + std::to_string(i); }
  std::string Url(int i, const std::string& path) const {
    return "http://" + Host(i) + ":" + std::to_string(port_) + path;
  }
  std::vector<Hit> Hits() const {
    std::vector<Hit> hits;
    std::istringstream in(ReadFileBytes(dir_ + "/access.log"));
    std::string line;
    while (std::getline(in, line)) {
      Hit h;
      std::istringstream fields(line);
      fields >> h.host >> h.endSeconds >> h.tookSeconds >> h.uri;
      const size_t quote = line.find('"');
      h.agent = line.substr(quote + 1, line.size() - quote - 2);
      hits.push_back(h);
    }
    return hits;
  }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class CliServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = CliScratchDir("CliServeTest");
    sites_ = dir_ + "/sites.d";
    state_ = dir_ + "/state";
    std::filesystem::create_directories(sites_);
    std::string error;
    ASSERT_TRUE(nginx_.Start(dir_ + "/nginx", &error)) << error;
    // Every site lists four pages and one to skip.
    for (int i = 0; i < kSites; ++i) {
      std::string list;
      for (const char* page : {"a", "b", "c", "d", "skip-me"}) {
        const std::string path = std::string("/slow/") + page + ".html";
        WriteFileBytes(nginx_.Root(i) + path, std::string(10 * 1024, 'x'));
        list += nginx_.Url(i, path) + "\n";
      }
      WriteFileBytes(nginx_.Root(i) + "/sitemap.txt", list);
      WriteFileBytes(nginx_.Root(i) + "/sitemapday.txt", list);
    }
  }

  void TearDown() override {
    if (serve_ > 0) {
      kill(serve_, SIGKILL);
      waitpid(serve_, nullptr, 0);
    }
  }

  void StartServe(int jobs) {
    const std::string err = dir_ + "/serve.err";
    const std::vector<std::string> args = {CliBinary(), "serve", "--sites", sites_, "--state",
                                           state_, "--jobs", std::to_string(jobs)};
    serve_ = SpawnChild(args, err);
    ASSERT_GT(serve_, 0);
  }

  // status.json's sites by name, once it parses.
  std::map<std::string, JsonValue> Status() const {
    std::map<std::string, JsonValue> out;
    std::string error;
    const auto doc = ParseJson(ReadFileBytes(state_ + "/status.json"), &error);
    if (!doc || doc->Find("sites") == nullptr) return out;
    for (const JsonValue& s : doc->Find("sites")->items) out[*s.StringAt("name")] = s;
    return out;
  }

  // Waits until `done` holds for status.json, or 90 s.
  template <typename Pred>
  bool WaitForStatus(Pred done) {
    const auto until = Steady::now() + std::chrono::seconds(90);
    while (Steady::now() < until) {
      if (done(Status())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string dir_, sites_, state_;
  MultiSiteNginx nginx_;
  pid_t serve_ = -1;
};

TEST_F(CliServeTest, ServesEverySiteAtItsOwnPaceWithinTheJobLimit) {
  const std::string skip = "exclude = [\"skip-me\"]\n";
  WriteFileBytes(sites_ + "/two.toml", "site = \"" + nginx_.Url(0, "/") +
                                           "\"\ndelay = 600\nmode = \"all\"\n" + skip +
                                           "user_agents = [\"agent-two\"]\n"
                                           "[[schedule]]\nevery = \"1h\"\n");
  WriteFileBytes(sites_ + "/three.toml", "site = \"" + nginx_.Url(1, "/") +
                                             "\"\ndelay = 300\nlimit = 2\n"
                                             "[[schedule]]\nat = [\"03:30\"]\n");
  WriteFileBytes(sites_ + "/four.toml", "site = \"" + nginx_.Url(2, "/") +
                                            "\"\ndelay = 450\n" + skip +
                                            "user_agents = [\"agent-a\", \"agent-b\"]\n"
                                            "[[schedule]]\ncontinuous = true\n");
  WriteFileBytes(sites_ + "/five.toml", "sitemap = \"" + nginx_.Url(3, "/sitemap.txt") +
                                            "\"\ndelay = 300\ngentle = true\n" + skip +
                                            "[[schedule]]\nmode = \"all\"\nevery = \"2h\"\n");
  // A settings file (code page 936) as the window writes it.
  WriteFileBytes(sites_ + "/six.ini",
                 Utf8ToText("[您的网址]\r\n您的网址=" + nginx_.Url(4, "/") +
                            "\r\n[延时时间]\r\n延时时间=350\r\n").str());
  // The planted mistake.
  WriteFileBytes(sites_ + "/three.toml", ReadFileBytes(sites_ + "/three.toml") + "modus = \"all\"\n");
  CliResult check = RunCli({"check", "--sites", sites_});
  EXPECT_EQ(check.status, 2);
  EXPECT_THAT(check.err, HasSubstr(sites_ + "/three.toml:6: schedule[1].modus: unknown key"));
  // Fixed: the key belongs in its schedule.
  std::string three = ReadFileBytes(sites_ + "/three.toml");
  three.erase(three.find("modus"));
  WriteFileBytes(sites_ + "/three.toml", three);
  check = RunCli({"check", "--sites", sites_});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.OutLines().size(), 5u);

  constexpr int kJobs = 2;
  StartServe(kJobs);
  const std::set<std::string> first = {"two", "three", "four", "five", "six"};
  ASSERT_TRUE(WaitForStatus([&](const std::map<std::string, JsonValue>& s) {
    if (s.size() != first.size()) return false;
    for (const auto& [name, site] : s) {
      if (site.IntegerAt("runs").value_or(0) < 1) return false;
    }
    return true;
  })) << ReadFileBytes(dir_ + "/serve.err");

  // Never more than kJobs sites in a run at one moment, and the sites did
  // run side by side. A site's run, as nginx sees it, lasts from its first
  // request to its last response (its last pause is not seen, so this
  // can only count fewer runs at once than there were).
  std::map<std::string, std::pair<double, double>> runs;
  for (const Hit& h : nginx_.Hits()) {
    auto [it, added] = runs.emplace(h.host, std::make_pair(h.endSeconds - h.tookSeconds, h.endSeconds));
    if (!added) it->second.second = h.endSeconds;
  }
  int most = 0;
  for (const auto& [host, run] : runs) {
    int atOnce = 0;
    for (const auto& [other, o] : runs) atOnce += o.first <= run.first && run.first <= o.second;
    most = std::max(most, atOnce);
  }
  EXPECT_LE(most, kJobs);
  EXPECT_EQ(most, kJobs);

  // SIGHUP: a sixth site joins, "five" leaves.
  WriteFileBytes(sites_ + "/seven.toml", "site = \"" + nginx_.Url(5, "/") +
                                             "\"\ndelay = 300\nlimit = 1\n"
                                             "[[schedule]]\nevery = \"1d\"\n");
  std::filesystem::remove(sites_ + "/five.toml");
  // A mistake in a site that has run: it keeps its last good options.
  const std::string two = ReadFileBytes(sites_ + "/two.toml");
  WriteFileBytes(sites_ + "/two.toml", "gentle = \"yes\"\n" + two);
  kill(serve_, SIGHUP);
  ASSERT_TRUE(WaitForStatus([&](const std::map<std::string, JsonValue>& s) {
    return s.count("five") == 0 && s.count("seven") == 1 &&
           s.at("seven").IntegerAt("runs").value_or(0) >= 1;
  })) << ReadFileBytes(dir_ + "/serve.err");
  {
    const auto s = Status();
    ASSERT_EQ(s.count("two"), 1u);
    EXPECT_EQ(s.at("two").StringAt("state"), "error");
    EXPECT_THAT(s.at("two").StringAt("error").value_or(""),
                HasSubstr("two.toml:1: gentle: expected true or false, got a string (runs "
                          "with its last good options)"));
    EXPECT_THAT(ReadFileBytes(dir_ + "/serve.err"), HasSubstr("two.toml:1: gentle: expected"));
  }

  // What nginx saw, per site.
  const std::vector<Hit> hits = nginx_.Hits();
  std::map<std::string, std::vector<Hit>> byHost;
  for (const Hit& h : hits) byHost[h.host].push_back(h);
  struct Expect {
    const char* name;
    int host;
    const char* sitemap;
    int pages;  // page requests of the first run
    std::vector<std::string> agents;
    int delayMs;
    bool excludes;  // skip-me is left out
  };
  const Expect kExpect[] = {
      {"two", 0, "/sitemap.txt", 4, {"agent-two"}, 600, true},
      {"three", 1, "/sitemapday.txt", 2, {}, 300, false},
      {"four", 2, "/sitemapday.txt", 8, {"agent-a", "agent-b"}, 450, true},
      {"five", 3, "/sitemap.txt", 4, {}, 300, true},
      {"six", 4, "/sitemapday.txt", 5, {}, 350, false},
      {"seven", 5, "/sitemapday.txt", 1, {}, 300, false},
  };
  for (const Expect& e : kExpect) {
    SCOPED_TRACE(e.name);
    const std::vector<Hit>& site = byHost[Host(e.host)];
    ASSERT_FALSE(site.empty());
    EXPECT_EQ(site[0].uri, e.sitemap);
    std::vector<Hit> pages;
    for (const Hit& h : site) {
      if (h.uri.rfind("/slow/", 0) == 0) pages.push_back(h);
    }
    ASSERT_GE(pages.size(), static_cast<size_t>(e.pages));
    for (int i = 0; i < e.pages; ++i) {
      if (!e.agents.empty()) {
        EXPECT_EQ(pages[i].agent, e.agents[i % e.agents.size()]);
      }
      if (e.excludes) {
        EXPECT_EQ(pages[i].uri.find("skip-me"), std::string::npos);
      }
    }
    // The pause after a page comes before the next request starts: the gap
    // from a page's response to the next request is at least the delay
    // (nginx's clock has millisecond steps, hence the margin). The first
    // page follows the sitemap without a pause, as in `run`.
    for (size_t i = 1; i < site.size(); ++i) {
      if (site[i - 1].uri.rfind("/slow/", 0) != 0) continue;
      const double nextStart = site[i].endSeconds - site[i].tookSeconds;
      EXPECT_GE(nextStart - site[i - 1].endSeconds, e.delayMs / 1000.0 - 0.005)
          << site[i - 1].uri << " then " << site[i].uri;
    }
  }

  // status and status.json agree with the log.
  const auto status = Status();
  for (const Expect& e : kExpect) {
    if (status.count(e.name) == 0) continue;
    EXPECT_EQ(status.at(e.name).IntegerAt("addresses"), e.name == std::string("four") ? 4 : e.pages)
        << e.name;
    EXPECT_EQ(status.at(e.name).StringAt("last_outcome"), "completed") << e.name;
  }
  const CliResult shown = RunCli({"status", "--state", state_});
  EXPECT_EQ(shown.status, 0);
  // A line per site, the mistake of "two", and the time of the document.
  EXPECT_EQ(shown.OutLines().size(), 1 + status.size() + 1 + 1) << shown.out;
  for (const auto& [name, site] : status) {
    EXPECT_THAT(shown.out, ::testing::ContainsRegex(
                               "\n" + name + " +(waiting|running|error) +completed +" +
                               std::to_string(*site.IntegerAt("addresses")) + " +0 "));
  }
  std::string promtool;
  {
    std::FILE* pipe = popen(("promtool check metrics < '" + state_ + "/metrics.prom' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) promtool.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << promtool;
  }
  EXPECT_EQ(promtool, "");
  for (const char* name : {"two", "three", "four", "six", "seven"}) {
    EXPECT_TRUE(std::filesystem::exists(state_ + "/sites/" + name + "/report.json")) << name;
    EXPECT_TRUE(std::filesystem::exists(state_ + "/sites/" + name + "/requests.log")) << name;
  }

  // A directory that cannot be read says nothing of the sites: they run on.
  std::filesystem::rename(sites_, sites_ + ".away");
  kill(serve_, SIGHUP);
  ASSERT_TRUE(WaitForStatus([&](const std::map<std::string, JsonValue>&) {
    return ReadFileBytes(dir_ + "/serve.err").find("the sites run on unchanged") !=
           std::string::npos;
  }));
  EXPECT_EQ(Status().size(), status.size());
  std::filesystem::rename(sites_ + ".away", sites_);

  // SIGTERM during a run: the request in flight ends, the state is
  // written, status 0. The continuous site's next run is far away, so
  // start one by giving "four" a changed schedule that is due at once.
  WriteFileBytes(sites_ + "/four.toml", "site = \"" + nginx_.Url(2, "/") +
                                            "\"\ndelay = 2000\n[[schedule]]\nevery = \"1s\"\n");
  kill(serve_, SIGHUP);
  ASSERT_TRUE(WaitForStatus([&](const std::map<std::string, JsonValue>& s) {
    return s.count("four") && s.at("four").StringAt("state") == "running";
  }));
  const auto signalled = Steady::now();
  kill(serve_, SIGTERM);
  int wstatus = 0;
  waitpid(serve_, &wstatus, 0);
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - signalled).count();
  serve_ = -1;
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  // A second is the promise; the bound only catches a daemon that hangs on
  // a loaded machine.
  EXPECT_LT(tookMs, 5000);
  std::printf("serve: SIGTERM to exit in %lld ms\n", static_cast<long long>(tookMs));
  const auto after = Status();
  ASSERT_EQ(after.count("four"), 1u);
  EXPECT_EQ(after.at("four").StringAt("last_outcome"), "stopped");
  EXPECT_THAT(ReadFileBytes(dir_ + "/serve.err"), HasSubstr(" four [today every 1s] stopped: "));
}

}  // namespace
}  // namespace cr
