// Throughput of the response re-decoding: a 10 MB UTF-8 page, mostly Chinese
// text, that declares its character set in the head, through
// DecodeResponseText into code page 936 text, handed over the way a run's
// fetch hands its page over (moved in, no raw body kept). A second case
// measures a page that declares gbk and so is only searched, not decoded.
//
//   decode_bench --rows [--rounds=N]  the comparison row for bench/run.sh:
//                                    DecodeResponseText against iconv(3)
//                                    converting the same bytes from UTF-8
//                                    to GBK in this process (open, convert
//                                    into a buffer of the input's size,
//                                    close), interleaved; each side works
//                                    on a fresh copy of the page made just
//                                    before its clock starts; both results
//                                    are checked to be the same bytes
//   decode_bench [benchmark flags]
//   decode_bench --write-page FILE   writes the UTF-8 page and exits, so a
//                                    script can feed the same bytes to a
//                                    peer converter.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_rows.h"
#include "http/winhttp/charset.h"
#include "system/codepage.h"

namespace cr {
namespace {

constexpr size_t kPageBytes = 10 * 1024 * 1024;

// A page of about kPageBytes: a head with the declaration, then paragraphs
// of Chinese prose with some ASCII markup between them.
std::string MakePage(const std::string& charset) {
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=" +
      charset + "\" />\n<title>栏目首页</title>\n</head>\n<body>\n";
  const std::string paragraph =
      "<p>本站静态缓存由服务器在页面被访问时重新生成，重建工具依次请求站点地图"
      "中的每一个地址，并在每次请求之后稍作停顿，以免给服务器带来过大的压力。"
      "栏目分页从第二页开始逐页访问，直到某一页与前一页相同为止。</p>\n"
      "<a href=\"http://127.0.0.1/news/2024/0101.html\">新闻</a>\n";
  while (page.size() < kPageBytes) page += paragraph;
  page += "</body>\n</html>\n";
  return page;
}

void BM_DecodeUtf8Page(benchmark::State& state) {
  const std::string page = MakePage("utf-8");
  const Text text(page);
  size_t outBytes = 0;
  for (auto _ : state) {
    // The fetch hands its page over; the copy that stands for it is not
    // part of the decoding.
    state.PauseTiming();
    Text received = text;
    state.ResumeTiming();
    RegexObject regex(kCodePageGbk);
    Text result = DecodeResponseText(regex, std::move(received));
    outBytes = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
  state.counters["out_bytes"] = static_cast<double>(outBytes);
}
BENCHMARK(BM_DecodeUtf8Page)->Unit(benchmark::kMillisecond);

void BM_SearchOnlyGbkPage(benchmark::State& state) {
  const std::string page = TextToBytes(Utf8ToText(MakePage("gbk"))).str();
  const ByteSet body(page);
  const Text text(page);
  for (auto _ : state) {
    RegexObject regex(kCodePageGbk);
    benchmark::DoNotOptimize(DecodeResponseText(regex, body, text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_SearchOnlyGbkPage)->Unit(benchmark::kMicrosecond);

// The peer: the C library's converter, UTF-8 straight to GBK, with one
// "?" for a character GBK lacks or a byte that is not UTF-8.
std::string IconvToGbk(const std::string& in) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out(in.size(), '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    if (dstLeft == 0) break;
    *dst++ = '?';
    --dstLeft;
    ++src;
    --srcLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out;
}

int Rows(int rounds) {
  const std::string page = MakePage("utf-8");
  const Text text(page);
  const double mb = static_cast<double>(page.size()) / 1e6;
  size_t oursSize = 0;
  std::string oursBytes, peerBytes;
  // Each side gets a fresh copy of the page made just before its clock
  // starts (the fetch hands its page over to the decoding), so both read
  // their input equally warm; each result is freed inside its own timing.
  auto timed = [&](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return mb / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ours, peer;
  bench::Interleave(
      rounds,
      [&] {
        Text received = text;
        return timed([&] {
          RegexObject regex(kCodePageGbk);
          Text result = DecodeResponseText(regex, std::move(received));
          oursSize = result.size();
          if (oursBytes.empty()) oursBytes = result.str();
        });
      },
      [&] {
        const std::string received = page;
        return timed([&] {
          std::string result = IconvToGbk(received);
          if (peerBytes.empty()) peerBytes = std::move(result);
        });
      },
      &ours, &peer);
  if (oursBytes != peerBytes) {
    std::fprintf(stderr, "decode: ours gave %zu bytes, iconv %zu, not the same\n", oursSize,
                 peerBytes.size());
    return 1;
  }
  const bench::Stats o = bench::Summarize(ours), p = bench::Summarize(peer);
  bench::PrintRow("re-decoding a 10 MB UTF-8 page to GBK", "iconv(3) UTF-8 -> GBK, in process",
                  "MB/s", o, p, o.median / p.median, bench::Goal::kAtLeast, 1.5);
  return 0;
}

}  // namespace
}  // namespace cr

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) {
      int rounds = 15;
      for (int j = 1; j < argc; ++j) {
        if (std::strncmp(argv[j], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[j] + 9));
      }
      return cr::Rows(rounds);
    }
  }
  if (argc == 3 && std::strcmp(argv[1], "--write-page") == 0) {
    const std::string page = cr::MakePage("utf-8");
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr) return 1;
    const bool ok = std::fwrite(page.data(), 1, page.size(), f) == page.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
