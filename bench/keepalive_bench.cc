// The per-request cost of a run's page requests with and without
// --keep-alive, against libcurl doing the same requests, over plain HTTP and
// over TLS to nginx on loopback ports.
//
// Like for like:
//   Ours/keepalive  FetchForRun of a column page with the run's kept session
//                   (--keep-alive)
//   Curl/reused     one libcurl easy handle kept for all requests
//   Ours/default    FetchForRun as the window's runs make it: a session and
//                   a connection of its own per request
//   Curl/fresh      a new libcurl easy handle per request
//   Functions/keepalive  the WinHTTP functions alone on one kept session:
//                   how much of Ours/keepalive is the transport
// Every side sends the same request header lines (the run's default set),
// verifies the server's certificate and reads the whole 2 KB page. The
// handle, session or run state is made before each repetition's loop, so the
// first request of a repetition pays for its connection on both sides.
//
//   keepalive_bench [benchmark flags]
// Without flags it runs 9 repetitions of each, randomly interleaved, and
// prints the medians with their spread and the ratios of the pairs. Then it
// reads nginx's log to check that each side opened as many connections and
// resumed as many TLS sessions as it claims to.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "form/pacing.h"
#include "form/rebuild.h"
#include "http/winhttp/curl_common.h"
#include "http/winhttp/winhttp_api.h"
#include "system/codepage.h"
#include "support/nginx_fixture.h"

namespace {

constexpr int kRequests = 300;

cr::NginxFixture* g_nginx = nullptr;
std::string g_plain_url;
std::string g_tls_url;

const char* const kHeaderLines[] = {
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
    "Accept: text/html, application/xhtml+xml, */*",
    "Accept-Encoding: identity",
    "Accept-Language: zh-cn",
    "Cache-Control: no-cache",
};

const std::string& UrlFor(int tls) { return tls ? g_tls_url : g_plain_url; }

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The options both curl sides set once per handle.
void SetUp(CURL* easy, curl_slist* headers, std::string* page, int tls) {
  curl_easy_setopt(easy, CURLOPT_URL, UrlFor(tls).c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, page);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (tls) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, g_nginx->CertificatePath().c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  }
}

curl_slist* HeaderList() {
  curl_slist* list = nullptr;
  for (const char* line : kHeaderLines) list = curl_slist_append(list, line);
  return list;
}

void Finish(benchmark::State& state, size_t bytes, size_t failures) {
  if (bytes == 0 || failures > 0) state.SkipWithError("requests failed");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_CurlReused(benchmark::State& state) {
  const int tls = static_cast<int>(state.range(0));
  curl_slist* headers = HeaderList();
  std::string page;
  CURL* easy = curl_easy_init();
  SetUp(easy, headers, &page, tls);
  size_t bytes = 0, failures = 0;
  for (auto _ : state) {
    page.clear();
    if (curl_easy_perform(easy) != CURLE_OK) ++failures;
    bytes += page.size();
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  Finish(state, bytes, failures);
}

void BM_CurlFresh(benchmark::State& state) {
  const int tls = static_cast<int>(state.range(0));
  curl_slist* headers = HeaderList();
  size_t bytes = 0, failures = 0;
  for (auto _ : state) {
    std::string page;
    CURL* easy = curl_easy_init();
    SetUp(easy, headers, &page, tls);
    if (curl_easy_perform(easy) != CURLE_OK) ++failures;
    curl_easy_cleanup(easy);
    bytes += page.size();
  }
  curl_slist_free_all(headers);
  Finish(state, bytes, failures);
}

void RunOurs(benchmark::State& state, bool keepAlive) {
  const int tls = static_cast<int>(state.range(0));
  const cr::Text url(UrlFor(tls));
  cr::RunContext settings;
  settings.keepAlive = keepAlive;
  cr::RunScope run(settings);  // the run's state, as RebuildOnce makes it
  size_t bytes = 0, failures = 0;
  for (auto _ : state) {
    // A column page's request: the body is read and kept, as the libcurl
    // sides keep it (a listed address's body is read and dropped).
    cr::Text page = cr::FetchForRun(url, run.context(), cr::RequestKind::kColumnPage);
    if (page.empty()) ++failures;
    bytes += page.size();
    benchmark::DoNotOptimize(page);
  }
  Finish(state, bytes, failures);
}

// The WinHTTP functions the fetch calls, on one session kept open, without
// the fetch's own work (header block, charset check, the run's
// bookkeeping): where the time of Ours/keepalive goes.
void BM_FunctionsKeepAlive(benchmark::State& state) {
  const int tls = static_cast<int>(state.range(0));
  const std::unique_ptr<cr::WinHttpApi> made = cr::WinHttpApi::Create(cr::kCodePageGbk);
  cr::WinHttpApi& api = *made;
  std::u16string block;
  for (const char* line : kHeaderLines) {
    for (const char* c = line; *c != '\0'; ++c) block += static_cast<char16_t>(*c);
    block += u"\r\n";
  }
  const int port = tls ? g_nginx->tls_port() : g_nginx->port();
  cr::WinHttpHandle session =
      api.WinHttpOpen(nullptr, cr::kWinHttpAccessTypeNoProxy, u"", nullptr, 0);
  api.WinHttpSetTimeouts(session, 30000, 30000, 30000, 30000);
  size_t bytes = 0, failures = 0;
  for (auto _ : state) {
    std::string page;
    cr::WinHttpHandle connection =
        api.WinHttpConnect(session, u"127.0.0.1", static_cast<std::uint16_t>(port), 0);
    cr::WinHttpHandle request =
        api.WinHttpOpenRequest(connection, u"GET", u"/page.html", nullptr, nullptr, nullptr,
                               tls ? cr::kWinHttpFlagSecure : 0);
    cr::Dword off = cr::kWinHttpDisableCookies;
    api.WinHttpSetOption(request, cr::kWinHttpOptionDisableFeature, &off, 4);
    api.WinHttpAddRequestHeaders(request, block.c_str(), static_cast<cr::Dword>(block.size()),
                                 cr::kWinHttpAddreqFlagAdd);
    if (api.WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
        api.WinHttpReceiveResponse(request, nullptr)) {
      char buffer[65536];
      cr::Dword n = 0, read = 0;
      while (api.WinHttpQueryDataAvailable(request, &n) && n > 0 &&
             api.WinHttpReadData(request, buffer, std::min<cr::Dword>(n, sizeof(buffer)),
                                 &read)) {
        page.append(buffer, read);
      }
    }
    api.WinHttpCloseHandle(request);
    api.WinHttpCloseHandle(connection);
    if (page.empty()) ++failures;
    bytes += page.size();
  }
  api.WinHttpCloseHandle(session);
  Finish(state, bytes, failures);
}

void BM_OursKeepAlive(benchmark::State& state) { RunOurs(state, true); }
void BM_OursDefault(benchmark::State& state) { RunOurs(state, false); }

#define CR_BENCH(fn) \
  BENCHMARK(fn)->ArgName("tls")->Arg(0)->Arg(1)->Iterations(kRequests)->UseRealTime()->Unit( \
      benchmark::kMicrosecond)
CR_BENCH(BM_CurlReused);
CR_BENCH(BM_OursKeepAlive);
CR_BENCH(BM_FunctionsKeepAlive);
CR_BENCH(BM_CurlFresh);
CR_BENCH(BM_OursDefault);

// Prints the usual table and keeps each benchmark's median and standard
// deviation over the repetitions.
class SpreadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate) continue;
      const std::string name = r.benchmark_name();
      // "BM_CurlFresh/tls:1/iterations:300/real_time_median" -> "BM_CurlFresh/tls:1"
      const std::string base = name.substr(0, name.find("/iterations"));
      if (r.aggregate_name == "median") median_[base] = r.GetAdjustedRealTime();
      if (r.aggregate_name == "stddev") stddev_[base] = r.GetAdjustedRealTime();
    }
  }
  double Median(const std::string& name) { return median_[name]; }
  double Stddev(const std::string& name) { return stddev_[name]; }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, double> stddev_;
};

class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

// Connections and resumed TLS sessions nginx saw on `port`, from log line
// `from` on.
void CountLog(int port, size_t from, size_t* requests, size_t* connections,
              size_t* resumed) {
  std::set<std::string> seen;
  *requests = *resumed = 0;
  std::vector<std::string> log = g_nginx->AccessLogOf(from + kRequests);
  for (size_t i = from; i < log.size(); ++i) {
    std::istringstream fields(log[i]);
    std::string p, connection;
    fields >> p >> connection;
    if (p != std::to_string(port)) continue;
    ++*requests;
    seen.insert(connection);
    if (log[i].substr(log[i].rfind(' ') + 1) == "r") ++*resumed;
  }
  *connections = seen.size();
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  cr::NginxFixture nginx;
  std::string error;
  // nginx keeps a connection for 1000 requests and 5 s of silence, more
  // than one repetition needs.
  if (!nginx.Start(&error)) {
    std::fprintf(stderr, "cannot start nginx: %s\n", error.c_str());
    return 1;
  }
  g_nginx = &nginx;
  std::string page = "<html><head><meta charset=\"gbk\"><title>p</title></head><body>";
  while (page.size() < 2048) page += "<p>static cache page</p>";
  page += "</body></html>";
  nginx.WriteFile("page.html", page);
  g_plain_url = nginx.Url("/page.html");
  g_tls_url = nginx.TlsUrl("/page.html");
  cr::SetTrustedCertificatesForTesting(nginx.CertificatePath());

  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  if (argc == 1) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  SpreadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nper request, median ± standard deviation over the repetitions:\n");
  for (int tls : {0, 1}) {
    const std::string arg = tls ? "/tls:1" : "/tls:0";
    auto show = [&](const char* label, const std::string& ours, const std::string& peer) {
      const double o = reporter.Median(ours + arg), p = reporter.Median(peer + arg);
      if (o <= 0 || p <= 0) return;
      std::printf("  %-5s %-10s ours %7.1f ± %5.1f us   libcurl %7.1f ± %5.1f us   ratio %.3f\n",
                  tls ? "tls" : "plain", label, o, reporter.Stddev(ours + arg), p,
                  reporter.Stddev(peer + arg), o / p);
    };
    show("keep-alive", "BM_OursKeepAlive", "BM_CurlReused");
    show("functions", "BM_FunctionsKeepAlive", "BM_CurlReused");
    show("default", "BM_OursDefault", "BM_CurlFresh");
    const double kept = reporter.Median("BM_OursKeepAlive" + arg);
    const double own = reporter.Median("BM_OursDefault" + arg);
    if (kept > 0) std::printf("  %-5s --keep-alive saves %.1f us a request (%.2fx faster)\n",
                              tls ? "tls" : "plain", own - kept, own / kept);
  }

  // One side alone, to count its connections: each makes kRequests requests.
  std::printf("\nconnections and resumed TLS sessions for %d requests each:\n", kRequests);
  const char* const kOnce[] = {"BM_CurlReused", "BM_OursKeepAlive", "BM_CurlFresh",
                               "BM_OursDefault"};
  for (const char* name : kOnce) {
    for (int tls : {0, 1}) {
      const size_t from = nginx.AccessLog().size();
      std::string filter = std::string("--benchmark_filter=^") + name + "/tls:" +
                           std::to_string(tls) + "/";
      std::string reps = "--benchmark_repetitions=1";
      std::vector<char*> one = {argv[0], filter.data(), reps.data()};
      int n = static_cast<int>(one.size());
      benchmark::Initialize(&n, one.data());
      SilentReporter silent;
      benchmark::RunSpecifiedBenchmarks(&silent);
      size_t requests = 0, connections = 0, resumed = 0;
      CountLog(tls ? nginx.tls_port() : nginx.port(), from, &requests, &connections, &resumed);
      std::printf("  %-18s %-5s requests %4zu  connections %4zu  resumed TLS sessions %zu\n",
                  name, tls ? "tls" : "plain", requests, connections, resumed);
    }
  }
  benchmark::Shutdown();
  nginx.Stop();
  return 0;
}
