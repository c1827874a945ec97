// Whole runs against their peers, each repetition a fresh process:
//
//  - CPU and wall time per address of `cache-rebuilder run` over a 100-page
//    sitemap with a 300 ms pause, against `wget -i LIST --wait=0.3` over
//    the same 100 addresses from the same nginx on a loopback port: once
//    with a connection per request (wget --no-http-keep-alive, our default)
//    and once with kept connections (wget's default, our --keep-alive).
//    CPU is user + system time of the whole process from wait4; the wall
//    overhead is the elapsed time beyond the pauses each program takes (we
//    pause after every address, wget between them). Our run also fetches
//    its sitemap; wget is given the list. A third program in the same
//    rounds, curl_floor, makes the same requests with libcurl alone (the
//    same handle lifetime and header lines, no text work), so the rows show
//    how much of the difference to wget is the library's own.
//  - Peak memory above the idle process of a run over sitemaps of 1,000,
//    100,000 and 1,000,000 lines (about 40 bytes each), against the
//    sitemap's size. The run is the rebuild run itself (sitemap download
//    over libcurl, reduction, list, address loop, column crawl) in a fresh
//    process; its addresses have no scheme, so each request fails at once
//    and the pauses are skipped, and a page count of 0 requests no column
//    page: what is measured is what the run holds, not what requests cost.
//
//   run_bench --rows [--rounds=N] [--memory-rounds=N] [--memory-only]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "form/rebuild.h"
#include "support/fake_window.h"
#include "support/nginx_fixture.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {
namespace {

constexpr int kAddresses = 100;
constexpr double kPauseSeconds = 0.3;

// ---- the memory child ----------------------------------------------------

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  }
  return -1;
}

// Pauses are skipped, events are none: a run of a million addresses then
// takes seconds, and holds what a real one holds.
class NoPauseDesktop : public Desktop {
 public:
  void SleepMs(int) override {}
  void ProcessEvents() override {}
  int ShowMessage(const Text& text, int, const Text&, bool) override {
    shown_ = text;
    return kButtonOk;
  }
  Text ProgramDirectory() override { return Text("/tmp"); }
  Text shown_;
};

int MemoryChild(const std::string& site) {
  NoPauseDesktop desktop;
  RunContext context;
  context.desktop = &desktop;
  FakeWindow window;
  window.SetControlText(Control::您的网址, Text(site));
  window.SetChecked(Control::选择_重建全部, true);
  window.SetControlText(Control::编辑_分页, Text("0"));
  window.SetControlText(Control::编辑_延时, Text("300"));
  // Start the peak anew from what the process holds now.
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const long idle = StatusKb("VmRSS:");
  const RunOutcome outcome = RebuildOnce(window, context);
  const long peak = StatusKb("VmHWM:");
  if (outcome != RunOutcome::kCompleted || idle < 0 || peak < 0) {
    std::fprintf(stderr, "memory run did not complete\n");
    return 1;
  }
  std::printf("%ld %ld\n", idle, peak);
  return 0;
}

// ---- the driver ------------------------------------------------------------

std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

int Rows(int rounds, int memoryRounds, bool runs) {
  NginxFixture nginx;
  std::string error;
  if (!nginx.Start(&error)) {
    std::fprintf(stderr, "cannot start nginx: %s\n", error.c_str());
    return 1;
  }
  const std::string cli = Directory(bench::SelfPath()) + "/cache-rebuilder";
  char work[] = "/tmp/run_bench_XXXXXX";
  if (mkdtemp(work) == nullptr) return 1;
  const std::string dir = work;

  // A 2 KB page in GBK for every address, the sitemap that lists them and
  // the same list for wget.
  std::string page = Utf8ToText("<html><head><meta charset=\"gbk\"><title>栏目</title></head>"
                                "<body>").str();
  while (page.size() < 2048) page += Utf8ToText("<p>静态缓存页面 static cache page</p>").str();
  page += "</body></html>";
  std::string sitemap, list;
  for (int i = 0; i < kAddresses; ++i) {
    const std::string path = "/site/p/" + std::to_string(1000 + i) + ".html";
    nginx.WriteFile(path.substr(1), page);
    sitemap += nginx.Url(path) + "\r\n";
    list += nginx.Url(path) + "\n";
  }
  nginx.WriteFile("site/sitemap.txt", sitemap);
  const std::string listPath = dir + "/list.txt";
  WriteFile(listPath, list);
  const std::string settings = dir + "/shezhi.ini";

  struct Mode {
    const char* name;
    const char* wgetLabel;
    bool keepAlive;
  } const kModes[] = {
      {"a connection per request", "wget -i --wait=0.3 --no-http-keep-alive", false},
      {"--keep-alive", "wget -i --wait=0.3 (keep-alive)", true},
  };
  const std::string floorExe = Directory(bench::SelfPath()) + "/curl_floor";
  for (const Mode& mode : kModes) {
    if (!runs) break;
    std::vector<double> oursWall, peerWall;
    std::vector<std::vector<double>> cpu;
    bool failed = false;
    bench::InterleaveAll(
        rounds,
        {[&] {
           std::vector<std::string> argv = {cli,       "run",     "--settings", settings,
                                            "--all",   "--quiet", "--site",     nginx.Url("/site/"),
                                            "--pages", "0",       "--delay",    "300"};
           if (mode.keepAlive) argv.push_back("--keep-alive");
           bench::ChildRun run = bench::RunChild(argv);
           failed = failed || !run.ok;
           oursWall.push_back((run.wallSeconds - kAddresses * kPauseSeconds) / kAddresses * 1e3);
           return run.cpuSeconds / kAddresses * 1e3;
         },
         [&] {
           std::vector<std::string> argv = {"wget", "-q", "-O", "/dev/null", "-i", listPath,
                                            "--wait=0.3"};
           if (!mode.keepAlive) argv.push_back("--no-http-keep-alive");
           bench::ChildRun run = bench::RunChild(argv);
           failed = failed || !run.ok;
           peerWall.push_back((run.wallSeconds - (kAddresses - 1) * kPauseSeconds) / kAddresses *
                              1e3);
           return run.cpuSeconds / kAddresses * 1e3;
         },
         [&] {
           std::vector<std::string> argv = {floorExe, nginx.Url("/site/sitemap.txt"), "300"};
           if (mode.keepAlive) argv.push_back("--keep-alive");
           bench::ChildRun run = bench::RunChild(argv);
           failed = failed || !run.ok;
           return run.cpuSeconds / kAddresses * 1e3;
         }},
        &cpu);
    if (failed) {
      std::fprintf(stderr, "a run, wget or curl_floor failed (%s)\n", mode.name);
      return 1;
    }
    const bench::Stats oc = bench::Summarize(cpu[0]), pc = bench::Summarize(cpu[1]),
                       fc = bench::Summarize(cpu[2]);
    bench::PrintRow(std::string("CPU per address, 100 addresses, ") + mode.name, mode.wgetLabel,
                    "ms", oc, pc, oc.median / pc.median, bench::Goal::kAtMost, 1.0);
    // The same requests from a program that is libcurl and nothing else:
    // what the library alone costs against wget, and what the program adds
    // on top of it.
    bench::PrintInfoRow(std::string("extra: CPU per address, libcurl alone (curl_floor), ") +
                            mode.name,
                        mode.wgetLabel, "ms", fc, pc, fc.median / pc.median,
                        "no goal: the library's floor");
    bench::PrintInfoRow(std::string("extra: CPU per address, ") + mode.name,
                        "libcurl alone doing the same requests (curl_floor)", "ms", oc, fc,
                        oc.median / fc.median, "no goal: what the program adds");
    if (!mode.keepAlive) {
      const bench::Stats ow = bench::Summarize(oursWall), pw = bench::Summarize(peerWall);
      bench::PrintRow("wall overhead per address beyond the pauses", mode.wgetLabel, "ms", ow, pw,
                      ow.median / pw.median, bench::Goal::kAtMost, 1.0);
    }
  }

  // Memory: one fresh process per repetition and size.
  for (int lines : {1000, 100000, 1000000}) {
    const std::string name = "m" + std::to_string(lines);
    const std::string bytes = bench::MakeSitemap(lines, "www.example.cn/", Utf8ToText("专题").str());
    nginx.WriteFile(name + "/sitemap.txt", bytes);
    std::vector<double> above;
    for (int r = 0; r < memoryRounds; ++r) {
      bench::ChildRun run =
          bench::RunChild({bench::SelfPath(), "--memory-child", nginx.Url("/" + name + "/")}, true);
      long idle = 0, peak = 0;
      if (!run.ok || std::sscanf(run.out.c_str(), "%ld %ld", &idle, &peak) != 2) {
        std::fprintf(stderr, "memory run of %d lines failed\n", lines);
        return 1;
      }
      above.push_back(static_cast<double>(peak - idle) * 1024.0);
    }
    const bench::Stats m = bench::Summarize(above);
    const double size = static_cast<double>(bytes.size());
    const bench::Stats file{size, size, size};
    const bench::Stats perAddress{m.median / lines, m.lo / lines, m.hi / lines};
    const bench::Stats filePerAddress{size / lines, size / lines, size / lines};
    const std::string label = "peak RSS above idle, " + std::to_string(lines) + "-line run";
    if (lines == 1000000) {
      bench::PrintRow(label, "the sitemap file's size", "MB",
                      {m.median / 1e6, m.lo / 1e6, m.hi / 1e6}, {size / 1e6, size / 1e6, size / 1e6},
                      m.median / size, bench::Goal::kAtMost, 2.0);
    }
    bench::PrintInfoRow("bytes per address, " + std::to_string(lines) + "-line run",
                        "the sitemap's bytes per line", "B", perAddress, filePerAddress,
                        m.median / size, "no goal");
    (void)file;
  }
  nginx.Stop();
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  return 0;
}

}  // namespace
}  // namespace cr

int main(int argc, char** argv) {
  int rounds = 3, memoryRounds = 3;
  bool rows = false, runs = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory-only") == 0) runs = false;
    if (std::strcmp(argv[i], "--memory-child") == 0 && i + 1 < argc) {
      return cr::MemoryChild(argv[i + 1]);
    }
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--memory-rounds=", 16) == 0) {
      memoryRounds = std::max(1, std::atoi(argv[i] + 16));
    }
    if (std::strcmp(argv[i], "--rows") == 0) rows = true;
  }
  if (!rows) {
    std::fprintf(stderr, "usage: run_bench --rows [--rounds=N] [--memory-rounds=N]\n");
    return 2;
  }
  return cr::Rows(rounds, memoryRounds, runs);
}
