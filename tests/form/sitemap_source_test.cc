// The run's address list from a named sitemap (XML, index, gzip) and the
// filters, against the real WinHttpFetch and a loopback site; and the dry
// run's plan.
#include "form/sitemap_source.h"

#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/rebuild.h"
#include "form/run_fixture.h"
#include "form/run_plan.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The message box that each refused run below must show, compared as UTF-8 with what Boxes()
// returns.
const char kNoSitemapUtf8[] = "未获取到网址信息，请检查网址是否填写正确";

// Packs `data` as one gzip member. Window bits of 15 + 16 make zlib write a gzip header and
// trailer instead of its own wrapper. The buffer is at least deflateBound() long, so a single
// deflate() call with Z_FINISH completes the stream and no output loop is needed.
std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  // zlib's next_in is a pointer to non-const bytes unless ZLIB_CONST is defined; deflate() only
  // reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // total_out is the length actually written. Without the cut, the zero bytes left in the buffer
  // would follow the gzip trailer and be served too.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Undoes one level of percent-encoding, so "%2541" gives "%41". A '+' is copied as it stands, not
// turned into a space. A '%' with fewer than two characters after it is copied as well, while two
// characters that begin with no hex digit make std::stoi throw.
std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Keeps what a run reports about its address list, in the order reported. Notes become single
// strings, "URL refused: NOTE" or "URL: NOTE", so a test can tell a refusal from a remark by
// looking for " refused: ".
class ListRecorder : public RequestRecorder {
 public:
  void OnAddressList(const AddressListSummary& s) override { summaries.push_back(s); }
  void OnSitemapNote(const Text& url, const std::string& note, bool refused) override {
    notes.push_back(url.str() + (refused ? " refused: " : ": ") + note);
  }
  std::vector<AddressListSummary> summaries;
  std::vector<std::string> notes;
};

// Against the fake site (RunTest), or the wire (WireRunTest) where the
// request line itself is looked at.
template <typename Base>
class SitemapSourceTestOn : public Base {
 protected:
  SitemapSourceTestOn() : context_(&list_) {}

  // Paths are appended to Site(), which ends in a slash, so they are given without a leading one.
  // Nothing is escaped here: a caller that wants '&' in an address writes "&amp;". The this-> is
  // needed because Site() belongs to a base that depends on the template parameter.
  std::string UrlSet(const std::vector<std::string>& paths) {
    std::string xml = "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/"
                      "schemas/sitemap/0.9\">";
    for (const std::string& p : paths) xml += "<url><loc>" + this->Site() + p + "</loc></url>";
    return xml + "</urlset>";
  }
  std::string Index(const std::vector<std::string>& paths) {
    std::string xml = "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
    for (const std::string& p : paths) {
      xml += "<sitemap><loc>" + (p.find("://") == std::string::npos ? this->Site() + p : p) +
             "</loc></sitemap>";
    }
    return xml + "</sitemapindex>";
  }
  // A context whose run reads the sitemap at `path` instead of the site's own. Unlike the paths
  // given to UrlSet() and Index(), this one starts with a slash.
  RunContext Named(const std::string& path) {
    RunContext c = this->MakeContext(&list_, &this->desktop_);
    c.sitemapUrl = Text(this->server_.Url(path));
    return c;
  }

  ListRecorder list_;
  RunContext context_;
};

using SitemapSourceTest = SitemapSourceTestOn<RunTest>;
using SitemapSourceWireTest = SitemapSourceTestOn<WireRunTest>;

TEST_F(SitemapSourceTest, IndexChildrenAreFetchedInTurnWithThePagePause) {
  // The site address is not needed when the sitemap is named.
  window_.SetControlText(Control::您的网址, "");
  window_.SetControlText(Control::编辑_延时, "400");
  Serve("/index.xml", Index({"a.xml", "b.xml.gz"}));
  // The XML escape must be undone on the way: "p1?x=1&amp;y=2" is expected on the wire as
  // "/p1?x=1&y=2".
  Serve("/a.xml", UrlSet({"p1?x=1&amp;y=2", "p2.html"}));
  Serve("/b.xml.gz", Gzip(UrlSet({"p3"})));

  EXPECT_EQ(RebuildOnce(window_, Named("/index.xml")), RunOutcome::kCompleted);
  // Both children are read to the end before the first page is requested, and the pages follow in
  // the order of the sitemaps that list them.
  EXPECT_THAT(Targets(), ElementsAre("GET /index.xml", "GET /a.xml", "GET /b.xml.gz",
                                     "GET /p1?x=1&y=2", "GET /p2.html", "GET /p3"));
  // Two pauses between the three sitemaps, then one after each page.
  EXPECT_THAT(Sleeps(), ElementsAre(400, 400, 400, 400, 400));
  EXPECT_THAT(Boxes(), IsEmpty());
  ASSERT_EQ(list_.summaries.size(), 1u);
  // The index counts as a sitemap too: index.xml, a.xml and b.xml.gz make 3.
  EXPECT_EQ(list_.summaries[0].sitemaps, 3);
  EXPECT_EQ(list_.summaries[0].listed, 3);
  EXPECT_EQ(list_.summaries[0].kept, 3);
  EXPECT_THAT(list_.notes, IsEmpty());
}

// Each case serves its routes, runs on /s.xml and expects exactly the listed requests, one refusal
// note and one message box. No page such as /p1 may appear among the requests, even where a child
// listing it was read before the refusal.
TEST_F(SitemapSourceTest, AnyRefusedSitemapEndsTheRunBeforeItsFirstPage) {
  struct Route {
    std::string path;
    std::string response;
  };
  // `targets` is the complete list of requests in order; `note` is just a part of the refusal's
  // wording.
  struct Case {
    const char* name;
    std::vector<Route> routes;
    std::vector<std::string> targets;
    const char* note;
  };
  auto ok = [](const std::string& body) { return HttpResponse("HTTP/1.1 200 OK", {}, body); };
  // Names c0.xml, c1.xml and so on. They are not served, since the limit must be hit on counting
  // them, before one is fetched.
  auto children = [](int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("c" + std::to_string(i) + ".xml");
    return names;
  };
  // In the nesting case s.xml, i2.xml and i3.xml are levels 1 to 3, so a.xml would be the fourth
  // and is not requested although i3.xml was read. In the broken gzip case the first 30 bytes hold
  // the whole 10-byte header, so the failure comes from the cut-off data and not from an unknown
  // format.
  const std::vector<Case> kCases = {
      // The index and its 10,000 children are one sitemap too many; none of
      // the children is fetched.
      {"index listing 10,000 sitemaps",
       {{"/s.xml", ok(Index(children(10000)))}},
       {"GET /s.xml"},
       "more than 10000 sitemaps"},
      // Children counted by the index above count too: s.xml, i2.xml and
      // a.xml and 9,998 below i2.xml are 10,001.
      {"indexes listing 10,001 sitemaps between them",
       {{"/s.xml", ok(Index({"i2.xml", "a.xml"}))}, {"/i2.xml", ok(Index(children(9998)))}},
       {"GET /s.xml", "GET /i2.xml"},
       "more than 10000 sitemaps"},
      {"404 for the sitemap", {}, {"GET /s.xml"}, "404"},
      {"404 for a child",
       {{"/s.xml", ok(Index({"a.xml", "gone.xml"}))}, {"/a.xml", ok(UrlSet({"p1"}))}},
       {"GET /s.xml", "GET /a.xml", "GET /gone.xml"},
       "404"},
      {"index nested four deep",
       {{"/s.xml", ok(Index({"i2.xml"}))},
        {"/i2.xml", ok(Index({"i3.xml"}))},
        {"/i3.xml", ok(Index({"a.xml"}))}},
       {"GET /s.xml", "GET /i2.xml", "GET /i3.xml"},
       "nested more than 3 levels"},
      {"index listing itself", {{"/s.xml", ok(Index({"s.xml"}))}}, {"GET /s.xml"}, "a loop"},
      {"child that is no web address",
       {{"/s.xml", ok(Index({"file:///etc/passwd"}))}},
       {"GET /s.xml"},
       "not an http:// or https:// address"},
      {"an HTML page", {{"/s.xml", ok("<html><body>Welcome</body></html>")}}, {"GET /s.xml"},
       "not a sitemap"},
      {"an empty urlset", {{"/s.xml", ok(UrlSet({}))}}, {"GET /s.xml"}, "lists no address"},
      {"broken gzip", {{"/s.xml", ok(Gzip(UrlSet({"p1"})).substr(0, 30))}}, {"GET /s.xml"},
       "gzip"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Requests, boxes and notes are compared exactly, so those of the previous case must go first.
    // The summaries are deliberately left to pile up for the check after the loop.
    server_.ClearRequests();
    desktop_.Clear();
    list_.notes.clear();
    for (const Route& r : c.routes) server_.Respond(r.path, r.response);
    EXPECT_EQ(RebuildOnce(window_, Named("/s.xml")), RunOutcome::kNoSitemap);
    EXPECT_THAT(Targets(), ElementsAreArray(c.targets));
    EXPECT_THAT(Boxes(), ElementsAre(kNoSitemapUtf8));
    // A refused run must leave the rebuild button usable again, or the next case would start from
    // a window still in its running state.
    EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));
    ASSERT_EQ(list_.notes.size(), 1u);
    EXPECT_THAT(list_.notes[0], HasSubstr(" refused: "));
    EXPECT_THAT(list_.notes[0], HasSubstr(c.note));
    // The server keeps its routes between cases. Set back to 404, the /s.xml of one case cannot
    // answer for the next; the case with no routes at all depends on this.
    for (const Route& r : c.routes) {
      server_.Respond(r.path, HttpResponse("HTTP/1.1 404 Not Found", {}, ""));
    }
  }
  // No case may have reported an address list: a refusal comes before the list is made.
  EXPECT_THAT(list_.summaries, IsEmpty());
}

TEST_F(SitemapSourceWireTest, TextSitemapsInUtf8AreReadAsTheCharactersTheyHold) {
  // 新闻 in UTF-8 and in code page 936; ก (Thai) is not in code page 936.
  const std::string news8 = "\xe6\x96\xb0\xe9\x97\xbb", news936 = Gbk("新闻");
  const std::string thai8 = "\xe0\xb8\x81", bom = "\xef\xbb\xbf";
  const std::string s = Site();
  // Three addresses with the tag under test first. That one ends in .php and so gets a
  // cache-delete call; the two .html pages get none.
  auto list = [&](const std::string& tag) {
    return s + "tag/" + tag + ".php\r\n" + s + "a.html\r\n" + s + "b.html\r\n";
  };
  const std::string utf8Wire = "/tag/%E6%96%B0%E9%97%BB.php";
  struct Case {
    const char* name;
    const char* contentType;  // "" for none
    std::string body;
    std::string target;       // of the first address
    std::string tag;          // its Text: what the cache-delete call names
  };
  // The code page 936 bytes are not valid UTF-8, which is why the wrong UTF-8 label does not
  // change how they are read. In the last case the label does decide: the six UTF-8 bytes are
  // taken as three two-byte characters, whose own UTF-8 form is the nine bytes in the target,
  // while the cache-delete call still names the six original bytes.
  const Case kCases[] = {
      {"labelled UTF-8", "Content-Type: text/plain; charset=utf-8", list(news8), utf8Wire, news936},
      {"unlabelled UTF-8", "Content-Type: text/plain", list(news8), utf8Wire, news936},
      {"no Content-Type", "", list(news8), utf8Wire, news936},
      {"byte order mark", "", bom + list(news8), utf8Wire, news936},
      // Read as code page 936, as ever; the same characters on the wire.
      {"code page 936", "Content-Type: text/plain", list(news936), utf8Wire, news936},
      {"code page 936 labelled UTF-8 by the server",
       "Content-Type: text/plain;charset=UTF-8", list(news936), utf8Wire, news936},
      // As the XML sitemaps give it: the UTF-8 bytes of a character code
      // page 936 lacks.
      {"a character code page 936 lacks", "", list(thai8), "/tag/%E0%B8%81.php", "%E0%B8%81"},
      // A charset named by the server is its word.
      {"UTF-8 labelled GBK", "Content-Type: text/plain; charset=gbk", list(news8),
       "/tag/%E9%8F%82%E4%BC%B4%E6%A4%88.php", news8},
  };
  window_.SetControlText(Control::接口地址, s + "del.php");
  Serve("/del.php", "ok");
  // The same bodies go through both ways in: the site's own /sitemapday.txt and a text sitemap
  // given by address.
  for (const bool named : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ", the site's own"));
      std::vector<std::string> headers;
      if (*c.contentType != '\0') headers.push_back(c.contentType);
      server_.Respond(named ? "/s.txt" : "/sitemapday.txt",
                      HttpResponse("HTTP/1.1 200 OK", headers, c.body));
      server_.ClearRequests();
      EXPECT_EQ(RebuildOnce(window_, named ? Named("/s.txt") : MakeContext(&list_, nullptr)),
                RunOutcome::kCompleted);
      const std::vector<RecordedRequest> got = server_.Requests();
      // One sitemap, one cache-delete POST and three pages. The indexes below rely on this count,
      // so the test stops here if it differs.
      ASSERT_EQ(got.size(), 5u);
      // The cache-delete call comes first and names the same address.
      EXPECT_EQ(got[1].method, "POST");
      EXPECT_EQ(got[2].target, c.target);
      // The body is decoded once only. For the character code page 936 lacks, the address itself
      // contains "%E0%B8%81"; its percent signs are encoded again as "%25" in the body, and one
      // decoding brings the address back.
      EXPECT_EQ(PercentDecoded(got[1].body), "shanchuurl=" + s + "tag/" + c.tag + ".php");
      EXPECT_EQ(got[3].target, "/a.html");
    }
  }
}

TEST_F(SitemapSourceTest, TextSitemapsHaveTheEntryLimitOfXmlOnes) {
  // 1,000,001 lines; the run requests none of them. Short lines, which are
  // no entries, do not count.
  std::string body;
  // The text comes to about 18.9 million bytes, so one reservation saves copying it again and
  // again as it grows.
  body.reserve(20'000'000);
  // Counting from 0 up to and including 1,000,000 gives 1,000,001 addresses, one over the limit.
  // The "ab" lines double the line count, so a limit on raw lines would also refuse the shortened
  // list further down.
  for (int i = 0; i <= 1'000'000; ++i) body += "http://x/" + std::to_string(i) + "\nab\n";
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "the site's own");
    server_.ClearRequests();
    list_.notes.clear();
    Serve(named ? "/s.txt" : "/sitemapday.txt", body);
    EXPECT_EQ(RebuildOnce(window_, named ? Named("/s.txt") : MakeContext(&list_, nullptr)),
              RunOutcome::kNoSitemap);
    EXPECT_EQ(Targets().size(), 1u);
    ASSERT_EQ(list_.notes.size(), 1u);
    EXPECT_THAT(list_.notes[0], HasSubstr(" refused: it lists more than 1000000"));
  }
  // One line fewer is a list.
  body.erase(body.rfind("http://"));
  Serve("/sitemapday.txt", body);
  RunContext c = MakeContext(&list_, nullptr);
  // Keeps the accepted list from being requested: the run completes without a million page
  // fetches.
  c.limit = 0;
  EXPECT_EQ(RebuildOnce(window_, c), RunOutcome::kCompleted);
}

TEST_F(SitemapSourceTest, RepeatedChildIsReadOnceAndUnusableLocsAreNoted) {
  Serve("/s.xml", Index({"a.xml", "a.xml"}));
  // The second <loc> holds just a space, which counts as empty. It is left out and counted in
  // `skipped`, but does not refuse the sitemap.
  Serve("/a.xml", "<urlset><url><loc>" + Site() + "p1</loc></url><url><loc> </loc></url></urlset>");
  EXPECT_EQ(RebuildOnce(window_, Named("/s.xml")), RunOutcome::kCompleted);
  EXPECT_THAT(Targets(), ElementsAre("GET /s.xml", "GET /a.xml", "GET /p1"));
  // The order follows the reading: a.xml is parsed and its bad value noted before the index's
  // second mention of it is reached.
  ASSERT_EQ(list_.notes.size(), 2u);
  EXPECT_THAT(list_.notes[0],
              HasSubstr("left out 1 unusable <loc> value (the first: an empty <loc>)"));
  EXPECT_THAT(list_.notes[1], HasSubstr("again; it is read once"));
  ASSERT_EQ(list_.summaries.size(), 1u);
  EXPECT_EQ(list_.summaries[0].skipped, 1);
}

TEST_F(SitemapSourceTest, FiltersApplyToTheWindowsSitemapAndToTheColumnCrawl) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "skip/x.html\r\n" + s + "b.html\r\n" + s +
                               "news/\r\n" + s + "list/\r\n");
  // Two equal pages end the column's walk at page 2, well before the 5 pages the window allows.
  Serve("/news_1/", "n1");
  Serve("/news_2/", "n1");
  window_.SetControlText(Control::编辑_分页, "5");
  RunContext c = MakeContext(&list_, &desktop_);
  // A pattern matches anywhere in the address unless anchored. The first drops skip/x.html, the
  // second b.html directly under the host.
  c.excludePatterns = {Text("/skip/"), Text("^https?://[^/]+/b\\.")};
  // The limit counts what the patterns leave: a.html, news/ and list/ remain, the first two are
  // kept and list/ is the 1 in `limited`. Applied first, it would have kept a.html and
  // skip/x.html, and news/ would be lost.
  c.limit = 2;
  EXPECT_EQ(RebuildOnce(window_, c), RunOutcome::kCompleted);
  // list/ is beyond the limit, so its pages are not probed either.
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /a.html", "GET /news/",
                                     "GET /news_1/", "GET /news_2/"));
  ASSERT_EQ(list_.summaries.size(), 1u);
  const AddressListSummary& sum = list_.summaries[0];
  EXPECT_FALSE(sum.namedSitemap);
  EXPECT_EQ(sum.listed, 5);
  EXPECT_EQ(sum.excluded, 2);
  EXPECT_EQ(sum.limited, 1);
  EXPECT_EQ(sum.kept, 2);

  // A limit of 0 requests nothing beyond the sitemap.
  server_.ClearRequests();
  c.excludePatterns.clear();
  c.limit = 0;
  EXPECT_EQ(RebuildOnce(window_, c), RunOutcome::kCompleted);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt"));
}

// The patterns read the addresses in the run's code page: "新闻" in UTF-8 is
// two characters there and three in code page 936.
TEST_F(SitemapSourceTest, ExcludePatternsReadAddressesInTheRunsCodePage) {
  const std::string s = Site();
  const std::string news8 = "\xE6\x96\xB0\xE9\x97\xBB";
  // Labelled GBK, the list is taken byte for byte, whatever its bytes are.
  server_.Respond("/sitemapday.txt",
                  HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/plain; charset=gbk"},
                               s + news8 + "/1.html\r\n" + s + "a.html\r\n"));
  for (const unsigned codePage : {kCodePageUtf8, kCodePageGbk}) {
    SCOPED_TRACE(codePage);
    server_.ClearRequests();
    RunContext c = MakeContext(&list_, &desktop_);
    c.codePage = codePage;
    // Matches a path part of exactly two characters between slashes. The six bytes of the first
    // address are two characters in UTF-8, so it is excluded there, and three in code page 936, so
    // it stays. a.html has no slash after it and is kept in both.
    c.excludePatterns = {Text("/[^/]{2}/")};
    EXPECT_EQ(RebuildOnce(window_, c), RunOutcome::kCompleted);
    if (codePage == kCodePageUtf8) {
      EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /a.html"));
    } else {
      EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /" + news8 + "/1.html",
                                         "GET /a.html"));
    }
  }
}

// CheckExcludePattern() returns an empty text for a usable pattern and a non-empty one otherwise.
// An unclosed group, an unclosed bracket and the empty pattern are refused.
TEST_F(SitemapSourceTest, ExcludePatternsAreChecked) {
  struct Case {
    const char* pattern;
    bool usable;
  };
  const Case kCases[] = {{"\\.html$", true}, {"^https?://", true}, {"[a-z]+/$", true},
                         {"news(/", false},  {"a[b", false},       {"", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(CheckExcludePattern(Text(c.pattern), kCodePageGbk).empty(), c.usable);
  }
}

TEST_F(SitemapSourceTest, PlanFetchesOnlyTheSitemapAndBoundsTheRun) {
  const std::string s = Site();
  Serve("/s.xml", UrlSet({"a.html", "show.php?id=1", "news/", "list/"}));
  window_.SetControlText(Control::编辑_延时, "500");
  window_.SetControlText(Control::编辑_分页, "3");
  window_.SetControlText(Control::接口地址, s + "del.php");
  RunContext c = Named("/s.xml");
  c.excludePatterns = {Text("list/$")};

  // The plan and the later run share one context, so the same sitemap and filters apply to both
  // and the bounds can be held against real requests.
  const RunPlan plan = PlanRun(window_, c);
  EXPECT_EQ(plan.outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Targets(), ElementsAre("GET /s.xml"));
  EXPECT_THAT(Sleeps(), IsEmpty());
  // Four addresses less list/, which the pattern drops.
  EXPECT_EQ(plan.list.summary.kept, 3);
  EXPECT_EQ(plan.cacheDeletes, 2);  // show.php?id=1 and news/
  EXPECT_EQ(plan.script.str(), s + "del.php");
  ASSERT_EQ(plan.columns.size(), 1u);
  EXPECT_EQ(plan.columns[0].str(), s + "news/");
  // Three pages, two cache deletes and at least one page of the news/ column make 6. The maximum
  // of 11 allows two walks over that column of 3 pages each. The sitemap's own request is in
  // neither figure.
  EXPECT_EQ(plan.minRequests, 3 + 2 + 1);
  EXPECT_EQ(plan.maxRequests, 3 + 2 + 2 * 3);
  // The 500 ms delay after each of the 3 pages and 100 ms for each of the 2 cache deletes give
  // 1,700 ms. The maximum adds 500 ms for each of the 6 possible column pages, 4,700 ms in all.
  EXPECT_EQ(plan.minPauseMs, 3 * 500 + 2 * 100);
  EXPECT_EQ(plan.maxPauseMs, 3 * 500 + 2 * 100 + 2 * 3 * 500);
  EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));

  // The run it describes makes no more requests than the plan's bound.
  server_.ClearRequests();
  EXPECT_EQ(RebuildOnce(window_, c), RunOutcome::kCompleted);
  // Starting at -1 takes off the sitemap's GET, which is logged like the others but not counted by
  // the plan.
  int64_t made = -1;  // less the sitemap
  for (const std::string& line : list_.log) {
    if (line.rfind("GET ", 0) == 0 || line.rfind("POST ", 0) == 0) ++made;
  }
  EXPECT_GE(made, plan.minRequests);
  EXPECT_LE(made, plan.maxRequests);
}

}  // namespace
}  // namespace cr
