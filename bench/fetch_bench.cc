// The cost of one WinHttpFetch over libcurl doing the same request: GETs of
// a 2 KB page in GBK (it declares gbk, so neither side re-decodes it) from
// nginx on a loopback port, in the same run.
//
// Like for like: the fetch takes the easy handle the thread's last finished
// request left (reset), or a new one, and drives it with a multi handle the
// thread keeps, on a connection of its own that closes with the request;
// so does the peer. Both send the fetch's default
// request header lines, and collect the whole body.
//
// The fetch also hands out the response header block with the status text,
// the Location and cookie lines, and it looks for the charset the page
// declares in its first 1024 bytes. The row's peer does that work too, the
// way a libcurl program would: it collects the header block, takes the
// status text and looks for those lines, and matches the same pattern
// (compiled once, as the fetch's thread keeps its compiled patterns) on
// the page's first 1024 bytes. A second row sets the fetch against the
// bare transfer, which does none of it. A third case makes the same
// WinHTTP calls as the fetch without its text work and charset check, to
// show where a difference lies.
//
//   fetch_bench --rows [--rounds=N]  the comparison rows for bench/run.sh
//   fetch_bench [benchmark flags]
// Both modes run the cases as randomly interleaved repetitions (9 unless
// asked otherwise), so that a busy machine disturbs every case alike.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <pcre2.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "http/winhttp/fetch.h"
#include "http/winhttp/winhttp_api.h"
#include "support/nginx_fixture.h"
#include "system/codepage.h"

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

const char* const kHeaderLines[] = {
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
    "Accept: text/html, application/xhtml+xml, */*",
    "Accept-Encoding: identity",
    "Accept-Language: zh-cn",
    "Cache-Control: no-cache",
};

// One GET through a kept multi handle with the easy handle the last GET
// left, reset, as the fetch makes it.
std::string CurlGet(CURLM* multi, curl_slist* headers, std::string* headerBlock = nullptr) {
  static CURL* spare = nullptr;
  std::string page;
  CURL* easy = spare != nullptr ? spare : curl_easy_init();
  spare = nullptr;
  curl_easy_setopt(easy, CURLOPT_URL, g_url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &page);
  if (headerBlock != nullptr) {
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, headerBlock);
  }
  curl_multi_add_handle(multi, easy);
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  int queued = 0;
  bool done = false;
  while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
    if (m->msg == CURLMSG_DONE && m->data.result == CURLE_OK) done = true;
  }
  curl_multi_remove_handle(multi, easy);
  if (done) {
    curl_easy_reset(easy);
    spare = easy;
  } else {
    curl_easy_cleanup(easy);
  }
  return page;
}

// The meta-charset pattern of the fetch, with the options it runs with:
// letter case ignored, multiline, any of CR, LF or CRLF ending a line.
class CharsetSniffer {
 public:
  CharsetSniffer() {
    const char kPattern[] = "<meta.+?charset=[^\\w]?([-\\w]+)";
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_CASELESS | PCRE2_MULTILINE, &error, &offset, cc);
    pcre2_compile_context_free(cc);
    if (code_ != nullptr) {
      pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
      data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
  }
  ~CharsetSniffer() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  bool ok() const { return data_ != nullptr; }
  // The declared charset, or the empty string.
  std::string Declared(const std::string& page) {
    const size_t head = std::min<size_t>(page.size(), 1024);
    if (pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(page.data()), head, 0, 0, data_,
                    nullptr) < 2) {
      return std::string();
    }
    const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data_);
    return page.substr(v[2], v[3] - v[2]);
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

bool StartsWithIgnoringCase(const std::string& s, size_t at, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() - at >= n && strncasecmp(s.c_str() + at, prefix, n) == 0;
}

// The request as the fetch makes it, and the outputs it gives besides the
// page: header block, status text, Location and cookie lines, and whether
// the page needs re-decoding.
void BM_CurlWithTheFetchsOutputs(benchmark::State& state) {
  static CURLM* const multi = curl_multi_init();
  static CharsetSniffer sniffer;
  if (!sniffer.ok()) {
    state.SkipWithError("pattern not compiled");
    return;
  }
  curl_slist* headers = nullptr;
  for (const char* line : kHeaderLines) headers = curl_slist_append(headers, line);
  size_t bytes = 0, redecode = 0, found = 0;
  for (auto _ : state) {
    std::string block;
    std::string page = CurlGet(multi, headers, &block);
    const size_t eol = block.find("\r\n");
    std::string status = block.size() > 9 ? block.substr(9, eol - 9) : std::string();
    for (size_t at = 0; at < block.size();) {
      size_t end = block.find("\r\n", at);
      if (end == std::string::npos) end = block.size();
      if (StartsWithIgnoringCase(block, at, "location: ") ||
          StartsWithIgnoringCase(block, at, "set-cookie:")) {
        ++found;
      }
      at = end + 2;
    }
    const std::string charset = sniffer.Declared(page);
    if (!charset.empty() && charset != "gbk" && charset != "gb2312") ++redecode;
    bytes += page.size();
    benchmark::DoNotOptimize(page);
    benchmark::DoNotOptimize(status);
  }
  curl_slist_free_all(headers);
  benchmark::DoNotOptimize(found);
  if (bytes == 0) state.SkipWithError("empty pages");
  if (redecode != 0) state.SkipWithError("the page should need no re-decoding");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_PlainCurl(benchmark::State& state) {
  static CURLM* const multi = curl_multi_init();
  curl_slist* headers = nullptr;
  for (const char* line : kHeaderLines) headers = curl_slist_append(headers, line);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = CurlGet(multi, headers);
    bytes += page.size();
    benchmark::DoNotOptimize(page);
  }
  curl_slist_free_all(headers);
  if (bytes == 0) state.SkipWithError("empty pages");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_WinHttpFunctions(benchmark::State& state) {
  const std::unique_ptr<cr::WinHttpApi> made = cr::WinHttpApi::Create(cr::kCodePageGbk);
  cr::WinHttpApi& api = *made;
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
        api.WinHttpOpen(nullptr, cr::kWinHttpAccessTypeNoProxy, u"", nullptr,
                        cr::kCrOpenNoKeptConnections);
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
BENCHMARK(BM_CurlWithTheFetchsOutputs)
    ->Iterations(kRequests)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WinHttpFunctions)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WinHttpFetch)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints the usual table and keeps each case's time per request of every
// repetition, for the row at the end.
class RowReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
      }
    }
  }
  cr::bench::Stats Of(const std::string& name) { return cr::bench::Summarize(times_[name]); }

 private:
  std::map<std::string, std::vector<double>> times_;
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
  std::string page =
      cr::Utf8ToText("<html><head><meta charset=\"gbk\"><title>栏目</title></head><body>").str();
  while (page.size() < 2048) page += cr::Utf8ToText("<p>静态缓存页面 static cache page</p>").str();
  page += "</body></html>";
  nginx.WriteFile("page.html", page);
  g_url = nginx.Url("/page.html");
  g_port = nginx.port();

  bool rows = false;
  std::string repetitions = "--benchmark_repetitions=9";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) {
      rows = true;
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      repetitions = std::string("--benchmark_repetitions=") + (argv[i] + 9);
    } else {
      args.push_back(argv[i]);
    }
  }
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (args.size() == 1) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RowReporter reporter;
  if (rows) {
    // Only the row goes to stdout; the table goes to stderr.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const cr::bench::Stats curl = reporter.Of("BM_PlainCurl");
  const cr::bench::Stats outputs = reporter.Of("BM_CurlWithTheFetchsOutputs");
  const cr::bench::Stats functions = reporter.Of("BM_WinHttpFunctions");
  const cr::bench::Stats fetch = reporter.Of("BM_WinHttpFetch");
  if (curl.median > 0 && outputs.median > 0 && fetch.median > 0) {
    if (rows) {
      cr::bench::PrintRow("one fetch of a 2 KB gbk page",
                          "libcurl, same handle lifetime, with the fetch's header and "
                          "charset work",
                          "us", fetch, outputs, fetch.median / outputs.median,
                          cr::bench::Goal::kAtMost, 1.10);
      // The bare transfer does none of the fetch's work past the bytes:
      // the row shows what that work costs, and is held to no goal.
      cr::bench::PrintInfoRow("extra: one fetch of a 2 KB gbk page",
                              "libcurl transfer alone, same handle lifetime (no header or "
                              "charset work)",
                              "us", fetch, curl, fetch.median / curl.median,
                              "no goal: the peer does none of the header and charset work");
    } else {
      std::printf("\nper request (medians): libcurl %.1f us, libcurl with the fetch's "
                  "outputs %.1f us, WinHTTP functions %.1f us (%.3f), WinHttpFetch %.1f us "
                  "(%.3f against the outputs case, goal <= 1.10; %.3f against the bare "
                  "transfer)\n",
                  curl.median, outputs.median, functions.median, functions.median / curl.median,
                  fetch.median, fetch.median / outputs.median, fetch.median / curl.median);
    }
  }
  benchmark::Shutdown();
  nginx.Stop();
  return 0;
}
