// The text primitives against the plain std::string / std::string_view code
// doing the same work, over a sitemap the size of a large site's
// (1,000,000 CRLF lines, about 40 MB).
//
//   text_bench --rows [--rounds=N] [--runs=N] [--only=OP]   the comparison
//                                    rows for bench/run.sh (5 runs of N
//                                    rounds; --only measures one row, e.g.
//                                    keep, and leaves out the grep row)
//   text_bench --write_sitemap=PATH  writes the sitemap and exits
//   text_bench [benchmark flags]     Google Benchmark over the same cases
//
// In --rows mode every measurement is one operation in a fresh process of
// its own (the program runs itself with --once=OP:SIDE), as a run meets
// the sitemap once in a fresh process: both sides start from a cold heap,
// and no side reuses pages another one faulted in. Ours and the peer
// alternate in a shuffled order. Each row gives bytes of sitemap per
// second of the operation's CPU time; the ratio is ours over the peer's.
//
// Where ours works by the program's rules (a delimiter counts only at a
// character start), the peer splits and searches plainly; on this sitemap
// both give the same pieces, which each run checks by its output size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_rows.h"
#include "form/rebuild.h"
#include "system/codepage.h"
#include "text/text.h"

namespace cr {
namespace {

constexpr int kLines = 1000000;
const char kPrefix[] = "http://ex.cn/";
const char kCommonPiece[] = "ex.cn/news/";
const char kReplacement[] = "cdn.ex.cn/news/";
// The last line's address: it starts like every line, so a search that
// looks for its first byte stops on every line.
const char kLastAddress[] = "http://ex.cn/special/2026/12/final-report-XQ7.html";

const Text& Sitemap() {
  static const Text sitemap(bench::MakeSitemap(kLines, kPrefix, Utf8ToText("专题").str()));
  return sitemap;
}

// ---- the plain peers -------------------------------------------------------

std::vector<std::string> PlainSplit(std::string_view s, std::string_view d) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = s.find(d, start)) != std::string_view::npos; start = p + d.size()) {
    out.emplace_back(s.substr(start, p - start));
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

std::string PlainKeepLongLines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  while (start < s.size()) {
    size_t p = s.find("\r\n", start);
    if (p == std::string_view::npos) p = s.size();
    if (p - start > 5) {
      if (!out.empty()) out += "\r\n";
      out.append(s.substr(start, p - start));
    }
    start = p + 2;
  }
  return out;
}

std::string PlainReplace(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (size_t p; (p = s.find(from, start)) != std::string_view::npos; start = p + from.size()) {
    out.append(s.substr(start, p - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

// ---- one measurement --------------------------------------------------------

// The CPU time this process has used, in seconds: a measurement is one
// thread's work, so time the machine gave to other processes meanwhile is
// not counted against either side.
double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs one operation once; prints "seconds size" (the size of its result,
// so that a side that did less work shows). Both sides get their sought and
// replacement texts ready made, as a run has them: only the operation is
// timed.
int Once(const std::string& what) {
  const Text& text = Sitemap();
  const std::string_view s = text.view();
  const Text crlf("\r\n"), rare(bench::kRareNeedle), last(kLastAddress), piece(kCommonPiece),
      replacement(kReplacement);
  const std::string_view crlfView = crlf.view(), rareView = rare.view(), lastView = last.view(),
                         pieceView = piece.view(), replacementView = replacement.view();
  size_t size = 0;
  const double start = CpuSeconds();
  if (what == "split:ours") {
    TextArray lines = SplitText(text, crlf);
    size = static_cast<size_t>(ArraySize(lines));
  } else if (what == "split:peer") {
    size = PlainSplit(s, crlfView).size();
  } else if (what == "keep:ours") {
    size = KeepLongLines(text).size();
  } else if (what == "keep:peer") {
    size = PlainKeepLongLines(s).size();
  } else if (what == "find:ours") {
    size = static_cast<size_t>(FindText(text, rare));
  } else if (what == "find:peer") {
    size = s.find(rareView) + 1;
  } else if (what == "findlast:ours") {
    size = static_cast<size_t>(FindText(text, last));
  } else if (what == "findlast:peer") {
    size = s.find(lastView) + 1;
  } else if (what == "replace:ours") {
    size = ReplaceSubtext(text, piece, replacement).size();
  } else if (what == "replace:peer") {
    size = PlainReplace(s, pieceView, replacementView).size();
  } else {
    std::fprintf(stderr, "unknown measurement %s\n", what.c_str());
    return 2;
  }
  const double seconds = CpuSeconds() - start;
  std::printf("%.9f %zu\n", seconds, size);
  return 0;
}

// ---- the rows ----------------------------------------------------------------

struct Measured {
  double seconds = 0;
  size_t size = 0;
};

Measured RunOnce(const std::string& what) {
  bench::ChildRun run = bench::RunChild({bench::SelfPath(), "--once=" + what}, true);
  Measured m;
  if (!run.ok || std::sscanf(run.out.c_str(), "%lf %zu", &m.seconds, &m.size) != 2) {
    std::fprintf(stderr, "text_bench --once=%s failed\n", what.c_str());
    std::exit(1);
  }
  return m;
}

int Rows(int rounds, int runs, const std::string& only) {
  const double mb = static_cast<double>(Sitemap().size()) / 1e6;
  struct Row {
    const char* op;
    const char* measure;
    const char* peer;
  } const kRows[] = {
      {"split", "SplitText of the 1M-line sitemap", "std::vector<std::string> split"},
      {"keep", "KeepLongLines of the 1M-line sitemap", "string_view loop, reserved output"},
      {"find", "FindText of a rare word (last line)", "std::string_view::find"},
      {"findlast", "FindText of the last line's address", "std::string_view::find"},
      {"replace", "ReplaceSubtext of a piece on most lines", "string_view find + append loop"},
  };
  // Each row is measured in `runs` runs of `rounds` interleaved
  // repetitions; the goal holds in every run, so the least of the runs'
  // ratios is the row's, and all of them are in its name.
  for (const Row& row : kRows) {
    if (!only.empty() && only != row.op) continue;
    std::vector<double> ours, peer, ratios;
    size_t oursSize = 0, peerSize = 0;
    for (int run = 0; run < runs; ++run) {
      std::vector<double> o, p;
      bench::Interleave(
          rounds,
          [&] {
            Measured m = RunOnce(std::string(row.op) + ":ours");
            oursSize = m.size;
            return mb / m.seconds;
          },
          [&] {
            Measured m = RunOnce(std::string(row.op) + ":peer");
            peerSize = m.size;
            return mb / m.seconds;
          },
          &o, &p, static_cast<unsigned>(run + 1));
      if (oursSize != peerSize) {
        std::fprintf(stderr, "%s: ours gave %zu, the peer %zu\n", row.op, oursSize, peerSize);
        return 1;
      }
      ratios.push_back(bench::Summarize(o).median / bench::Summarize(p).median);
      ours.insert(ours.end(), o.begin(), o.end());
      peer.insert(peer.end(), p.begin(), p.end());
    }
    std::string each;
    for (double r : ratios) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%s%.2f", each.empty() ? "" : " ", r);
      each += buf;
    }
    const bench::Stats o = bench::Summarize(ours), p = bench::Summarize(peer);
    bench::PrintRow(std::string(row.measure) + " (ratio in each of " + std::to_string(runs) +
                        " runs: " + each + "; the least is held)",
                    row.peer, "MB/s", o, p, *std::min_element(ratios.begin(), ratios.end()),
                    bench::Goal::kAtLeast, 1.0);
  }

  if (!only.empty()) return 0;
  // grep is a whole process doing other work (counting matching lines,
  // start-up and reading the file included); an extra row, not a peer.
  char path[] = "/tmp/text_bench_sitemap_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) {
    const Text& text = Sitemap();
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (written) {
      std::vector<double> ours, grep;
      bench::Interleave(
          rounds, [&] { return mb / RunOnce("find:ours").seconds; },
          [&] {
            bench::ChildRun run = bench::RunChild({"grep", "-c", bench::kRareNeedle, path});
            return mb / run.wallSeconds;
          },
          &ours, &grep);
      const bench::Stats o = bench::Summarize(ours), g = bench::Summarize(grep);
      bench::PrintInfoRow("FindText of a rare address (extra)",
                          "grep -c, whole process (counts lines: other work)", "MB/s", o, g,
                          o.median / g.median, "no goal");
    }
    unlink(path);
  }
  return 0;
}

// ---- Google Benchmark cases ---------------------------------------------------

void SetThroughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Sitemap().size()));
}

void BM_SplitText(benchmark::State& state) {
  for (auto _ : state) {
    TextArray lines = SplitText(Sitemap(), "\r\n");
    benchmark::DoNotOptimize(lines);
  }
  SetThroughput(state);
}
BENCHMARK(BM_SplitText)->Unit(benchmark::kMillisecond);

void BM_PlainSplit(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PlainSplit(Sitemap().view(), "\r\n"));
  SetThroughput(state);
}
BENCHMARK(BM_PlainSplit)->Unit(benchmark::kMillisecond);

void BM_KeepLongLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(KeepLongLines(Sitemap()));
  SetThroughput(state);
}
BENCHMARK(BM_KeepLongLines)->Unit(benchmark::kMillisecond);

void BM_PlainKeepLongLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PlainKeepLongLines(Sitemap().view()));
  SetThroughput(state);
}
BENCHMARK(BM_PlainKeepLongLines)->Unit(benchmark::kMillisecond);

void BM_FindTextRareNeedle(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FindText(Sitemap(), bench::kRareNeedle));
  SetThroughput(state);
}
BENCHMARK(BM_FindTextRareNeedle)->Unit(benchmark::kMillisecond);

void BM_PlainFind(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Sitemap().view().find(bench::kRareNeedle));
  SetThroughput(state);
}
BENCHMARK(BM_PlainFind)->Unit(benchmark::kMillisecond);

void BM_ReplaceSubtext(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReplaceSubtext(Sitemap(), kCommonPiece, kReplacement));
  }
  SetThroughput(state);
}
BENCHMARK(BM_ReplaceSubtext)->Unit(benchmark::kMillisecond);

void BM_PlainReplace(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainReplace(Sitemap().view(), kCommonPiece, kReplacement));
  }
  SetThroughput(state);
}
BENCHMARK(BM_PlainReplace)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cr

int main(int argc, char** argv) {
  const char kWriteFlag[] = "--write_sitemap=";
  const char kOnceFlag[] = "--once=";
  const char kRoundsFlag[] = "--rounds=";
  const char kRunsFlag[] = "--runs=";
  const char kOnlyFlag[] = "--only=";
  std::string only;
  int rounds = 15, runs = 5;
  bool rows = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kWriteFlag, sizeof kWriteFlag - 1) == 0) {
      const char* path = argv[i] + sizeof kWriteFlag - 1;
      const cr::Text& sitemap = cr::Sitemap();
      std::FILE* file = std::fopen(path, "wb");
      if (file == nullptr) {
        std::perror(path);
        return 1;
      }
      const bool ok = std::fwrite(sitemap.data(), 1, sitemap.size(), file) == sitemap.size();
      return (std::fclose(file) == 0 && ok) ? 0 : 1;
    }
    if (std::strncmp(argv[i], kOnceFlag, sizeof kOnceFlag - 1) == 0) {
      return cr::Once(argv[i] + sizeof kOnceFlag - 1);
    }
    if (std::strncmp(argv[i], kRoundsFlag, sizeof kRoundsFlag - 1) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + sizeof kRoundsFlag - 1));
    }
    if (std::strncmp(argv[i], kRunsFlag, sizeof kRunsFlag - 1) == 0) {
      runs = std::max(1, std::atoi(argv[i] + sizeof kRunsFlag - 1));
    }
    if (std::strncmp(argv[i], kOnlyFlag, sizeof kOnlyFlag - 1) == 0) {
      only = argv[i] + sizeof kOnlyFlag - 1;
    }
    if (std::strcmp(argv[i], "--rows") == 0) rows = true;
  }
  if (rows) return cr::Rows(rounds, runs, only);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
