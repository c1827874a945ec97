// The cost of WinHttpFetch over a plain libcurl request: sequential GETs of
// a small page from nginx on a loopback port, once through WinHttpFetch
// (every step, header block, charset check) and once through a bare libcurl
// loop with a fresh easy handle per request, in the same run. At the end
// the ratio of the two median times is printed; the goal is at most 1.15.
// A third run makes the same WinHTTP calls as the fetch without its text
// work and charset check, to show where the difference lies.
//
//   fetch_bench [benchmark flags]
// Without flags it runs 9 repetitions of each, randomly interleaved, so that
// a busy machine disturbs both sides alike.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "http/winhttp/fetch.h"
#include "http/winhttp/winhttp_api.h"
#include "support/nginx_fixture.h"

namespace {

constexpr int kRequests = 1000;

cr::NginxFixture* g_nginx = nullptr;
std::string g_url;
int g_port = 0;

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_WinHttpFetch(benchmark::State& state) {
  cr::Text url(g_url);
  size_t bytes = 0;
  for (auto _ : state) {
    cr::Text page = cr::WinHttpFetch(url);
    bytes += page.size();
    benchmark::DoNotOptimize(page);
  }
  if (bytes == 0) state.SkipWithError("empty pages");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_PlainCurl(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, g_url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &page);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    bytes += page.size();
    benchmark::DoNotOptimize(page);
  }
  if (bytes == 0) state.SkipWithError("empty pages");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_WinHttpFunctions(benchmark::State& state) {
  cr::WinHttpApi& api = cr::WinHttpApi::Default();
  const char16_t kHeaders[] =
      u"User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
      u"Trident/5.0)\r\nAccept: text/html, application/xhtml+xml, */*\r\n"
      u"Accept-Encoding: identity\r\nAccept-Language: zh-cn\r\n"
      u"Cache-Control: no-cache";
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page;
    api.WinHttpCheckPlatform();
    cr::WinHttpHandle session =
        api.WinHttpOpen(nullptr, cr::kWinHttpAccessTypeNoProxy, u"", nullptr, 0);
    api.WinHttpSetTimeouts(session, 30000, 30000, 30000, 30000);
    cr::WinHttpHandle connection = api.WinHttpConnect(
        session, u"127.0.0.1", static_cast<std::uint16_t>(g_port), 0);
    cr::WinHttpHandle request = api.WinHttpOpenRequest(
        connection, u"GET", u"/page.html", nullptr, nullptr, nullptr, 0);
    cr::Dword off = cr::kWinHttpDisableCookies;
    api.WinHttpSetOption(request, cr::kWinHttpOptionDisableFeature, &off, 4);
    api.WinHttpAddRequestHeaders(request, kHeaders, 0xFFFFFFFFu,
                                 cr::kWinHttpAddreqFlagAdd);
    if (api.WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
        api.WinHttpReceiveResponse(request, nullptr)) {
      char buffer[65536];
      cr::Dword n = 0, read = 0;
      while (api.WinHttpQueryDataAvailable(request, &n) && n > 0 &&
             api.WinHttpReadData(request, buffer,
                                 std::min<cr::Dword>(n, sizeof(buffer)), &read)) {
        page.append(buffer, read);
      }
    }
    api.WinHttpCloseHandle(request);
    api.WinHttpCloseHandle(connection);
    api.WinHttpCloseHandle(session);
    bytes += page.size();
    benchmark::DoNotOptimize(page);
  }
  if (bytes == 0) state.SkipWithError("empty pages");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_PlainCurl)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WinHttpFunctions)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WinHttpFetch)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints the usual table and remembers each benchmark's mean time per
// request, for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        median_[name] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        total_[name] += r.GetAdjustedRealTime();
        count_[name] += 1;
      }
    }
  }
  // The median over the repetitions when there were several, else the mean
  // of the runs.
  double Typical(const std::string& name) {
    if (median_.count(name)) return median_[name];
    return count_[name] == 0 ? 0 : total_[name] / count_[name];
  }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, double> total_;
  std::map<std::string, int> count_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  cr::NginxFixture nginx;
  std::string error;
  if (!nginx.Start(&error)) {
    std::fprintf(stderr, "cannot start nginx: %s\n", error.c_str());
    return 1;
  }
  g_nginx = &nginx;
  std::string page = "<html><head><meta charset=\"gbk\"><title>p</title></head><body>";
  while (page.size() < 2048) page += "<p>static cache page</p>";
  page += "</body></html>";
  nginx.WriteFile("page.html", page);
  g_url = nginx.Url("/page.html");
  g_port = nginx.port();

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
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double curl = reporter.Typical("BM_PlainCurl");
  double functions = reporter.Typical("BM_WinHttpFunctions");
  double fetch = reporter.Typical("BM_WinHttpFetch");
  if (curl > 0 && fetch > 0 && functions > 0) {
    std::printf("\nper request: plain libcurl %.1f us, WinHTTP functions %.1f us "
                "(ratio %.3f), WinHttpFetch %.1f us (ratio %.3f, goal <= 1.15)\n",
                curl, functions, functions / curl, fetch, fetch / curl);
  }
  benchmark::Shutdown();
  nginx.Stop();
  return 0;
}
