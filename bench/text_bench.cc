// Throughput of the text primitives over a sitemap the size of a large
// site's: 1,000,000 CRLF lines, about 60 MB, mostly article addresses, some
// with GBK path segments, some short or blank lines in between, and one
// rare address on the last line. Reports bytes processed per second for
// splitting into lines (into an array, and walked as views), a search that
// has to cross the whole text, a replacement of a piece found on every
// line, and the sitemap reduction of a run (lines longer than 5 bytes,
// joined again).
//
// Extra flag, read before the benchmark's own: --write_sitemap=PATH writes
// the generated sitemap to PATH and exits, so that other tools can be
// timed over the very same bytes (bench/text_vs_grep.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "form/rebuild.h"
#include "system/codepage.h"
#include "text/text.h"

namespace cr {
namespace {

constexpr int kLines = 1000000;
const char kRareNeedle[] = "final-report-XQ7";

Text BuildSitemap() {
  const std::string special = Utf8ToText("专题").str();
  const std::string news = Utf8ToText("新闻").str();
  std::string out;
  out.reserve(64u * kLines);
  char line[160];
  unsigned seed = 12345;
  for (int i = 0; i < kLines - 1; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned pick = (seed >> 16) % 100;
    const int id = 100000 + static_cast<int>((seed >> 4) % 900000);
    const int month = 1 + i % 12;
    int n;
    if (pick < 3) {
      n = 0;  // blank line
    } else if (pick < 6) {
      n = std::snprintf(line, sizeof line, "p%d", i % 100);  // short line
    } else if (pick < 16) {
      n = std::snprintf(line, sizeof line,
                        "https://www.example-site.cn/%s/2026/%02d/%s-%d.html",
                        special.c_str(), month, news.c_str(), id);
    } else if (pick < 26) {
      n = std::snprintf(line, sizeof line,
                        "https://www.example-site.cn/column/list-%d/", id % 500);
    } else {
      n = std::snprintf(line, sizeof line,
                        "https://www.example-site.cn/news/2026/%02d/article-%d.html",
                        month, id);
    }
    out.append(line, static_cast<size_t>(n));
    out += "\r\n";
  }
  out += "https://www.example-site.cn/special/2026/12/";
  out += kRareNeedle;
  out += ".html\r\n";
  return Text(std::move(out));
}

const Text& Sitemap() {
  static const Text sitemap = BuildSitemap();
  return sitemap;
}

void SetThroughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Sitemap().size()));
}

void BM_SplitTextLines(benchmark::State& state) {
  const Text& text = Sitemap();
  for (auto _ : state) {
    TextArray lines = SplitText(text, "\r\n");
    benchmark::DoNotOptimize(lines);
  }
  SetThroughput(state);
}
BENCHMARK(BM_SplitTextLines)->Unit(benchmark::kMillisecond);

// The same pieces walked as views, nothing copied: the split without the
// million item allocations.
void BM_ForEachSplitLines(benchmark::State& state) {
  const Text& text = Sitemap();
  const Text delimiter("\r\n");
  for (auto _ : state) {
    size_t longest = 0;
    ForEachSplit(text, delimiter, [&](std::string_view line) {
      if (line.size() > longest) longest = line.size();
    });
    benchmark::DoNotOptimize(longest);
  }
  SetThroughput(state);
}
BENCHMARK(BM_ForEachSplitLines)->Unit(benchmark::kMillisecond);

void BM_FindTextRareNeedle(benchmark::State& state) {
  const Text& text = Sitemap();
  int found = 0;
  for (auto _ : state) {
    found = FindText(text, kRareNeedle);
    benchmark::DoNotOptimize(found);
  }
  if (found < 1) state.SkipWithError("needle not found");
  SetThroughput(state);
}
BENCHMARK(BM_FindTextRareNeedle)->Unit(benchmark::kMillisecond);

// A needle made only of bytes that are everywhere in the text, so the
// search cannot lean on one rare byte.
void BM_FindTextCommonBytesNeedle(benchmark::State& state) {
  const Text& text = Sitemap();
  for (auto _ : state) {
    int found = FindText(text, "article-1000000");
    benchmark::DoNotOptimize(found);
  }
  SetThroughput(state);
}
BENCHMARK(BM_FindTextCommonBytesNeedle)->Unit(benchmark::kMillisecond);

void BM_ReplaceSubtextCommonPiece(benchmark::State& state) {
  const Text& text = Sitemap();
  for (auto _ : state) {
    Text replaced = ReplaceSubtext(text, "www.example-site.cn", "cdn.example-site.cn");
    benchmark::DoNotOptimize(replaced);
  }
  SetThroughput(state);
}
BENCHMARK(BM_ReplaceSubtextCommonPiece)->Unit(benchmark::kMillisecond);

void BM_KeepLongLines(benchmark::State& state) {
  const Text& text = Sitemap();
  for (auto _ : state) {
    Text kept = KeepLongLines(text);
    benchmark::DoNotOptimize(kept);
  }
  SetThroughput(state);
}
BENCHMARK(BM_KeepLongLines)->Unit(benchmark::kMillisecond);

// The same reduction built on SplitText, with the result reserved up
// front: what an array of a million lines costs next to the single walk
// of KeepLongLines.
void BM_KeepLongLinesReserved(benchmark::State& state) {
  const Text& text = Sitemap();
  for (auto _ : state) {
    TextArray lines = SplitText(text, "\r\n");
    Text kept;
    kept.reserve(text.size());
    for (int i = 1; i <= ArraySize(lines); ++i) {
      const Text& line = ArrayItem(lines, i);
      if (TextLength(line) <= 5) continue;
      if (!kept.empty()) kept += "\r\n";
      kept += line;
    }
    benchmark::DoNotOptimize(kept);
  }
  SetThroughput(state);
}
BENCHMARK(BM_KeepLongLinesReserved)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cr

int main(int argc, char** argv) {
  const char kWriteFlag[] = "--write_sitemap=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kWriteFlag, sizeof kWriteFlag - 1) == 0) {
      const char* path = argv[i] + sizeof kWriteFlag - 1;
      const cr::Text& sitemap = cr::Sitemap();
      std::FILE* file = std::fopen(path, "wb");
      if (file == nullptr) {
        std::perror(path);
        return 1;
      }
      const bool ok =
          std::fwrite(sitemap.data(), 1, sitemap.size(), file) == sitemap.size();
      return (std::fclose(file) == 0 && ok) ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
