// Reading a protocol-sized compressed sitemap (50,000 addresses, about
// 50 MB of XML, gzip-compressed) into its address list: ParseSitemap,
// which inflates and parses as it goes, against the straightforward way
// with the same libraries: inflate the whole document into memory, build
// libxml2's tree of it (xmlReadMemory, the same safe options) and walk the
// tree for the <url><loc> values.
//
// Both start from the same compressed bytes in memory and end with the same
// vector of 50,000 Text addresses (checked).
//
//   sitemap_bench              peak memory of each, then their times
//   sitemap_bench --memory     peak memory only
//   sitemap_bench --rows [--rounds=N]  the comparison rows for bench/run.sh
//   sitemap_bench [benchmark flags]
//
// Peak memory: each measurement runs in a child process forked from a
// parent that holds only the compressed bytes, and is the growth of the
// child's peak resident set over the parse. 7 rounds, the two sides
// alternating; medians with min and max. Times: Google Benchmark, 9
// repetitions of each, interleaved, medians with their spread.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "http/sitemap/sitemap.h"

namespace {

constexpr int kAddresses = 50000;

std::string BuildCompressedSitemap() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
      "xmlns:image=\"http://www.example.com/schemas/sitemap-image/1.1\">\n";
  // About 1 KB per entry, as pages with long addresses and image entries
  // make them; the captions are words drawn at random, so that the file
  // compresses about as well as text does.
  static const char* const kWords[] = {"cache", "rebuild", "news", "column", "page", "site",
                                       "static", "list", "today", "update", "server", "script"};
  unsigned seed = 12345;
  for (int i = 0; i < kAddresses; ++i) {
    std::string pad = "<image:image><image:caption>";
    while (pad.size() < 900) {
      seed = seed * 1103515245u + 12345u;
      pad += kWords[(seed >> 16) % 12];
      pad += ' ';
      pad += std::to_string((seed >> 8) % 1000);
      pad += ' ';
    }
    pad += "</image:caption></image:image>";
    xml += "<url><loc>https://www.example.com/news/2026/12/article-" + std::to_string(i) +
           ".html?from=sitemap&amp;id=" + std::to_string(i) +
           "</loc><lastmod>2026-12-01</lastmod>" + pad + "</url>\n";
  }
  xml += "</urlset>\n";
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, xml.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(xml.data());
  z.avail_in = static_cast<uInt>(xml.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  std::fprintf(stderr, "sitemap: %d addresses, %zu bytes of XML, %zu bytes compressed\n",
               kAddresses, xml.size(), out.size());
  return out;
}

const std::string& Compressed() {
  static const std::string bytes = BuildCompressedSitemap();
  return bytes;
}

std::vector<cr::Text> Streaming(const std::string& gz) {
  cr::SitemapDocument doc = cr::ParseSitemap(gz, cr::Text());
  return std::move(doc.entries);
}

void CollectLocs(xmlNode* node, int depth, std::vector<cr::Text>& out) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const char* name = reinterpret_cast<const char*>(n->name);
    if (depth == 2 && std::strcmp(name, "loc") == 0) {
      xmlChar* text = xmlNodeGetContent(n);
      std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      xmlFree(text);
      out.emplace_back(value);
    } else if (depth < 2 && n->children != nullptr) {
      CollectLocs(n->children, depth + 1, out);
    }
  }
}

std::vector<cr::Text> WholeDocument(const std::string& gz) {
  std::string xml;
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char buffer[1 << 16];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    xml.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  std::vector<cr::Text> out;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_HUGE);
  if (doc != nullptr) {
    CollectLocs(xmlDocGetRootElement(doc), 0, out);
    xmlFreeDoc(doc);
  }
  return out;
}

void BM_StreamingParse(benchmark::State& state) {
  const std::string& gz = Compressed();
  for (auto _ : state) {
    std::vector<cr::Text> list = Streaming(gz);
    if (list.size() != kAddresses) state.SkipWithError("wrong address count");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_StreamingParse)->Unit(benchmark::kMillisecond);

void BM_WholeDocumentParse(benchmark::State& state) {
  const std::string& gz = Compressed();
  for (auto _ : state) {
    std::vector<cr::Text> list = WholeDocument(gz);
    if (list.size() != kAddresses) state.SkipWithError("wrong address count");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_WholeDocumentParse)->Unit(benchmark::kMillisecond);

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The growth of a child's peak resident set while it runs `parse`, in KiB;
// -1 when the child failed or gave the wrong list.
long PeakGrowthKib(std::vector<cr::Text> (*parse)(const std::string&), const std::string& gz) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = PeakKib();
    std::vector<cr::Text> list = parse(gz);
    long growth = PeakKib() - before;
    if (list.size() != kAddresses) growth = -1;
    ssize_t ignored = write(fds[1], &growth, sizeof growth);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  if (pid < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return growth;
}

void ReportMemory() {
  const std::string& gz = Compressed();
  std::vector<long> streaming;
  std::vector<long> whole;
  for (int round = 0; round < 7; ++round) {
    // Alternate which side goes first.
    if (round % 2 == 0) {
      streaming.push_back(PeakGrowthKib(Streaming, gz));
      whole.push_back(PeakGrowthKib(WholeDocument, gz));
    } else {
      whole.push_back(PeakGrowthKib(WholeDocument, gz));
      streaming.push_back(PeakGrowthKib(Streaming, gz));
    }
  }
  auto show = [](const char* name, std::vector<long> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-34s median %7.1f MiB  (min %.1f, max %.1f)\n", name, v[v.size() / 2] / 1024.0,
                v.front() / 1024.0, v.back() / 1024.0);
    return v[v.size() / 2];
  };
  std::printf("peak memory growth while reading the sitemap, 7 rounds each:\n");
  const long s = show("ParseSitemap (streaming)", streaming);
  const long w = show("inflate whole + libxml2 tree", whole);
  if (s > 0 && w > 0) std::printf("ratio (ours / whole document): %.3f\n", double(s) / double(w));
}

double Milliseconds(std::vector<cr::Text> (*parse)(const std::string&), const std::string& gz) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<cr::Text> list = parse(gz);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return list.size() == kAddresses ? ms : -1;
}

int Rows(int rounds) {
  const std::string& gz = Compressed();
  std::vector<double> oursMemory, peerMemory, oursTime, peerTime;
  cr::bench::Interleave(
      rounds, [&] { return PeakGrowthKib(Streaming, gz) / 1024.0; },
      [&] { return PeakGrowthKib(WholeDocument, gz) / 1024.0; }, &oursMemory, &peerMemory);
  cr::bench::Interleave(
      rounds, [&] { return Milliseconds(Streaming, gz); },
      [&] { return Milliseconds(WholeDocument, gz); }, &oursTime, &peerTime, 2);
  for (const std::vector<double>* v : {&oursMemory, &peerMemory, &oursTime, &peerTime}) {
    if (std::any_of(v->begin(), v->end(), [](double x) { return x < 0; })) {
      std::fprintf(stderr, "sitemap: a side did not give the %d addresses\n", kAddresses);
      return 1;
    }
  }
  const cr::bench::Stats om = cr::bench::Summarize(oursMemory);
  const cr::bench::Stats pm = cr::bench::Summarize(peerMemory);
  const cr::bench::Stats ot = cr::bench::Summarize(oursTime);
  const cr::bench::Stats pt = cr::bench::Summarize(peerTime);
  cr::bench::PrintRow("peak memory reading a gzipped 50,000-address, 50 MB XML sitemap",
                      "inflate whole + libxml2 tree", "MiB", om, pm, om.median / pm.median,
                      cr::bench::Goal::kAtMost, 0.25);
  cr::bench::PrintInfoRow("time reading the same sitemap", "inflate whole + libxml2 tree", "ms",
                          ot, pt, ot.median / pt.median, "same libraries; no goal");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) {
      int rounds = 7;
      for (int j = 1; j < argc; ++j) {
        if (std::strncmp(argv[j], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[j] + 9));
      }
      return Rows(rounds);
    }
  }
  bool memoryOnly = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory") == 0) {
      memoryOnly = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  ReportMemory();
  if (memoryOnly) return 0;
  std::vector<std::string> defaults = {"--benchmark_repetitions=9",
                                       "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true"};
  if (args.size() == 1) {
    for (std::string& d : defaults) args.push_back(d.data());
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
