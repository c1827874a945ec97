// Whole runs against their peers, each repetition a fresh process:
//
//  - CPU and wall time per address of `cache-rebuilder run` over a 100- and
//    a 1,000-page sitemap with a 300 ms pause, against `wget -i LIST
//    --wait=0.3` over the same addresses from the same nginx on a loopback
//    port, and against curl_floor (a C program that is libcurl and nothing
//    else, making the same requests with the same handle lifetime and
//    header lines): once with a connection per request (wget
//    --no-http-keep-alive, our default) and once with kept connections
//    (wget's default, our --keep-alive). The three programs in both modes
//    run side by side in each round, started in a shuffled order. CPU is
//    user + system time of the whole process from wait4; the wall overhead
//    is the elapsed time beyond the pauses each program takes (we pause
//    after every address, wget between them). Our run and curl_floor also
//    fetch the sitemap; wget is given the list.
//  - Start-up: `--version` (wall time), and a run of one address with a
//    300 ms pause (CPU time), against curl_floor doing the same, one
//    process after the other in shuffled rounds. Neither --version starts
//    libcurl (both load it and print a line); both runs start it.
//  - Peak memory above the idle process of a run over sitemaps of 1,000,
//    100,000 and 1,000,000 lines (about 40 bytes each), against the
//    sitemap's size. The run is the rebuild run itself (sitemap download
//    over libcurl, reduction, list, address loop, column crawl) in a fresh
//    process; its addresses have no scheme, so each request fails at once
//    and the pauses are skipped, and a page count of 0 requests no column
//    page: what is measured is what the run holds, not what requests cost.
//  - The resident memory of `cache-rebuilder watch`, and of `serve` over
//    one site, waiting for the next run after a run over the
//    1,000,000-line sitemap (its first address requested), against the
//    same process before its first run.
//
//   run_bench --rows [--rounds=N] [--copies=N] [--large-rounds=N]
//             [--memory-rounds=N] [--startup-rounds=N] [--memory-only]
//             [--startup-only]
//   (--large-rounds=0 leaves out the 1,000-address rows; --startup-only
//   prints the two start-up rows alone)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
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

long ProcessRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A one-shot HTTP server on a loopback port for the idle-memory rows: it
// takes one request, lets the caller look at the client while that waits
// for its answer (the process is then started and its first run has begun
// but holds nothing yet), then answers with the body and closes.
class HeldResponder {
 public:
  HeldResponder() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      Close();
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~HeldResponder() {
    if (client_ >= 0) close(client_);
    Close();
  }
  bool ok() const { return fd_ >= 0; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Waits (at most `seconds`) for one request and reads its header block.
  bool Take(int seconds) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) != 1) return false;
    client_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd c{client_, POLLIN, 0};
      if (poll(&c, 1, seconds * 1000) != 1) return false;
      const ssize_t n = read(client_, buf, sizeof buf);
      if (n <= 0) return false;
      head.append(buf, static_cast<size_t>(n));
    }
    return head.find("\r\n\r\n") != std::string::npos;
  }

  // Answers the request taken with `body` as a text file and closes.
  bool Answer(const std::string& body) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    const bool sent = SendAll(head) && SendAll(body);
    close(client_);
    client_ = -1;
    return sent;
  }

 private:
  bool SendAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int client_ = -1;
  int port_ = 0;
};

pid_t StartQuiet(std::vector<std::string> store) {
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The resident memory of one long-lived process (`watch`, or `serve` over
// one site) before its first run and once that run has ended and it waits
// for the next one (an hour or more away). The site's sitemap comes from a
// HeldResponder: the first figure is read while the process waits for the
// sitemap's answer, the second a second after the run's report file
// appeared. The run reads and reduces the whole sitemap and requests its
// first address only (--limit 1). Ended by its process id. False when the
// process did not get that far within two minutes.
struct IdlePair {
  long beforeKb = -1, afterKb = -1;
};
bool IdleRss(bool serve, const std::string& cli, const std::string& dir,
             const std::string& sitemap, IdlePair* out) {
  HeldResponder responder;
  if (!responder.ok()) return false;
  std::string report;
  std::vector<std::string> argv;
  if (serve) {
    const std::string sites = dir + "/idle_sites", state = dir + "/idle_state";
    std::string reset = "rm -rf '" + sites + "' '" + state + "' && mkdir -p '" + sites + "'";
    if (std::system(reset.c_str()) != 0) return false;
    WriteFile(sites + "/big.toml", "site = \"" + responder.Url() +
                                       "\"\nmode = \"all\"\ndelay = 300\npages = 0\nlimit = 1\n"
                                       "[[schedule]]\nmode = \"all\"\nevery = \"1h\"\n");
    report = state + "/sites/big/report.json";
    argv = {cli, "serve", "--sites", sites, "--state", state, "--jobs", "1"};
  } else {
    report = dir + "/watch_report.json";
    std::remove(report.c_str());
    argv = {cli,     "watch", "--settings", dir + "/watch.ini", "--all", "--quiet",
            "--site", responder.Url(), "--pages", "0", "--delay", "300",
            "--limit", "1", "--max-time", "60", "--report", report};
  }
  const pid_t pid = StartQuiet(argv);
  if (pid < 0) return false;
  bool ok = false;
  if (responder.Take(120)) {
    usleep(500 * 1000);
    out->beforeKb = ProcessRssKb(pid);
    if (responder.Answer(sitemap)) {
      for (int i = 0; i < 1200; ++i) {  // two minutes
        if (FileExists(report)) {
          usleep(1000 * 1000);
          out->afterKb = ProcessRssKb(pid);
          ok = out->beforeKb > 0 && out->afterKb > 0;
          break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        usleep(100 * 1000);
      }
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ok;
}

struct Options {
  int rounds = 3;         // rounds of whole runs at 100 addresses
  int copies = 3;         // copies of every case in one round
  int largeRounds = 1;    // rounds at 1,000 addresses (0: none)
  int memoryRounds = 3;
  int startupRounds = 21;
  bool runs = true;
  bool startupOnly = false;  // the start-up rows alone
};

int Rows(const Options& opt) {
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
  const std::string settings = dir + "/shezhi.ini";
  const std::string floorExe = Directory(bench::SelfPath()) + "/curl_floor";

  // A 2 KB page in GBK for every address; a sitemap of the first N of them
  // for each count, and the same list for wget.
  std::string page = Utf8ToText("<html><head><meta charset=\"gbk\"><title>栏目</title></head>"
                                "<body>").str();
  while (page.size() < 2048) page += Utf8ToText("<p>静态缓存页面 static cache page</p>").str();
  page += "</body></html>";
  // Each count is a site of its own (a run requests only the addresses
  // under its site's address).
  auto makeSite = [&](int addresses, std::string* listPath) {
    const std::string name = "s" + std::to_string(addresses);
    std::string sitemap, list;
    for (int i = 0; i < addresses; ++i) {
      const std::string path = "/" + name + "/p/" + std::to_string(1000 + i) + ".html";
      nginx.WriteFile(path.substr(1), page);
      const std::string url = nginx.Url(path);
      sitemap += url + "\r\n";
      list += url + "\n";
    }
    nginx.WriteFile(name + "/sitemap.txt", sitemap);
    *listPath = dir + "/list" + std::to_string(addresses) + ".txt";
    WriteFile(*listPath, list);
    return nginx.Url("/" + name + "/");
  };

  struct Mode {
    const char* name;
    const char* wgetLabel;
    bool keepAlive;
  } const kModes[] = {
      {"a connection per request", "wget -i --wait=0.3 --no-http-keep-alive", false},
      {"--keep-alive", "wget -i --wait=0.3 (keep-alive)", true},
  };

  // Whole runs: every round starts each program in each mode, `copies`
  // times, side by side in a shuffled order, and waits for all of them.
  // The runs mostly sleep (a pause after every address), so on a machine
  // with cores to spare they do not slow each other; what one costs is its
  // own CPU time from wait4.
  std::mt19937 random(7);
  for (int addresses : {100, 1000}) {
    if (!opt.runs || opt.startupOnly) break;
    const int rounds = addresses == 100 ? opt.rounds : opt.largeRounds;
    const std::string count = std::to_string(addresses) + " addresses";
    if (rounds == 0) {
      for (const Mode& mode : kModes) {
        bench::PrintNotMeasured(std::string("CPU per address, ") + count + ", " + mode.name,
                                mode.wgetLabel, "not measured in this run (--quick)");
        bench::PrintNotMeasured(std::string("CPU per address, ") + count + ", " + mode.name,
                                "the libcurl loop (curl_floor)",
                                "not measured in this run (--quick)");
      }
      continue;
    }
    std::string listPath;
    const std::string site = makeSite(addresses, &listPath);
    // cases[mode][program], program 0 ours, 1 wget, 2 curl_floor
    struct Case {
      std::vector<std::string> argv;
      std::vector<double> cpu, wall;
    };
    std::vector<std::vector<Case>> cases(2, std::vector<Case>(3));
    for (int m = 0; m < 2; ++m) {
      const bool keep = kModes[m].keepAlive;
      cases[m][0].argv = {cli,   "run",     "--settings", settings,  "--all", "--quiet",
                          "--site", site,   "--pages",    "0",       "--delay", "300"};
      if (keep) cases[m][0].argv.push_back("--keep-alive");
      cases[m][1].argv = {"wget", "-q", "-O", "/dev/null", "-i", listPath, "--wait=0.3"};
      if (!keep) cases[m][1].argv.push_back("--no-http-keep-alive");
      cases[m][2].argv = {floorExe, site + "sitemap.txt", "300"};
      if (keep) cases[m][2].argv.push_back("--keep-alive");
    }
    std::vector<std::pair<int, int>> order;
    for (int c = 0; c < opt.copies; ++c) {
      for (int m = 0; m < 2; ++m) {
        for (int p = 0; p < 3; ++p) order.emplace_back(m, p);
      }
    }
    for (int r = 0; r < rounds; ++r) {
      std::shuffle(order.begin(), order.end(), random);
      std::vector<std::vector<std::string>> argvs;
      for (auto [m, p] : order) argvs.push_back(cases[m][p].argv);
      const std::vector<bench::ChildRun> runs = bench::RunTogether(argvs);
      for (size_t i = 0; i < order.size(); ++i) {
        const auto [m, p] = order[i];
        if (!runs[i].ok) {
          std::fprintf(stderr, "%s failed (%s, %s)\n", cases[m][p].argv[0].c_str(),
                       kModes[m].name, count.c_str());
          return 1;
        }
        // We pause after every address, wget between them.
        const int pauses = p == 1 ? addresses - 1 : addresses;
        cases[m][p].cpu.push_back(runs[i].cpuSeconds / addresses * 1e3);
        cases[m][p].wall.push_back((runs[i].wallSeconds - pauses * kPauseSeconds) / addresses *
                                   1e3);
      }
    }
    for (int m = 0; m < 2; ++m) {
      const Mode& mode = kModes[m];
      const bench::Stats oc = bench::Summarize(cases[m][0].cpu),
                         pc = bench::Summarize(cases[m][1].cpu),
                         fc = bench::Summarize(cases[m][2].cpu);
      const std::string measure = std::string("CPU per address, ") + count + ", " + mode.name;
      bench::PrintRow(measure, mode.wgetLabel, "ms", oc, pc, oc.median / pc.median,
                      bench::Goal::kAtMost, 1.0);
      bench::PrintRow(measure, "the libcurl loop, the same requests (curl_floor)", "ms", oc, fc,
                      oc.median / fc.median, bench::Goal::kAtMost, 1.10);
      bench::PrintInfoRow(std::string("extra: CPU per address, the libcurl loop, ") + count +
                              ", " + mode.name,
                          mode.wgetLabel, "ms", fc, pc, fc.median / pc.median,
                          "no goal: the library's floor");
      if (!mode.keepAlive) {
        const bench::Stats ow = bench::Summarize(cases[m][0].wall),
                           pw = bench::Summarize(cases[m][1].wall);
        bench::PrintRow("wall overhead per address beyond the pauses, " + count, mode.wgetLabel,
                        "ms", ow, pw, ow.median / pw.median, bench::Goal::kAtMost, 1.0);
      }
    }
  }

  // Start-up: the whole process, one after the other in shuffled rounds.
  if (opt.runs) {
    std::string listPath;
    const std::string one = makeSite(1, &listPath);
    // --version by its wall time; the run by its CPU time, since both
    // programs pause after the address (the program's pause has a floor
    // of its own, so the pause is the same 300 ms on both sides).
    struct Startup {
      const char* measure;
      bool cpu;
      std::vector<std::string> ours, peer;
    } const kStartups[] = {
        {"start-up: --version, wall time", false, {cli, "--version"}, {floorExe, "--version"}},
        {"start-up: a one-address run, CPU time",
         true,
         {cli, "run", "--settings", settings, "--all", "--quiet", "--site", one, "--pages", "0",
          "--delay", "300"},
         {floorExe, one + "sitemap.txt", "300"}},
    };
    for (const Startup& s : kStartups) {
      std::vector<double> ours, peer;
      bool failed = false;
      bench::Interleave(
          opt.startupRounds,
          [&] {
            bench::ChildRun run = bench::RunChild(s.ours);
            if (!run.ok) std::fprintf(stderr, "%s failed\n", s.ours[0].c_str());
            failed = failed || !run.ok;
            return (s.cpu ? run.cpuSeconds : run.wallSeconds) * 1e3;
          },
          [&] {
            bench::ChildRun run = bench::RunChild(s.peer);
            if (!run.ok) std::fprintf(stderr, "%s failed\n", s.peer[0].c_str());
            failed = failed || !run.ok;
            return (s.cpu ? run.cpuSeconds : run.wallSeconds) * 1e3;
          },
          &ours, &peer);
      if (failed) {
        std::fprintf(stderr, "%s: a process failed\n", s.measure);
        return 1;
      }
      const bench::Stats o = bench::Summarize(ours), p = bench::Summarize(peer);
      bench::PrintRow(s.measure, "the libcurl loop's (curl_floor)",
                      "ms", o, p, o.median / p.median, bench::Goal::kAtMost, 1.2);
    }
  }

  // Memory: one fresh process per repetition and size.
  for (int lines : {1000, 100000, 1000000}) {
    if (opt.startupOnly) break;
    const std::string name = "m" + std::to_string(lines);
    const std::string bytes = bench::MakeSitemap(lines, "www.example.cn/", Utf8ToText("专题").str());
    nginx.WriteFile(name + "/sitemap.txt", bytes);
    std::vector<double> above;
    for (int r = 0; r < opt.memoryRounds; ++r) {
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
  // A watch process's and a serve process's memory while they wait for
  // their next run, after a run over the 1,000,000-line sitemap, against
  // the same process before its first run.
  if (!opt.startupOnly) {
    const std::string big =
        bench::MakeSitemap(1000000, "www.example.cn/", Utf8ToText("专题").str());
    for (const bool serve : {false, true}) {
      std::vector<double> before, after;
      for (int r = 0; r < opt.memoryRounds; ++r) {
        IdlePair pair;
        if (!IdleRss(serve, cli, dir, big, &pair)) {
          std::fprintf(stderr, "a %s run did not end\n", serve ? "serve" : "watch");
          return 1;
        }
        before.push_back(pair.beforeKb / 1024.0);
        after.push_back(pair.afterKb / 1024.0);
      }
      const bench::Stats a = bench::Summarize(after), b = bench::Summarize(before);
      bench::PrintRow(std::string("idle RSS of ") + (serve ? "serve" : "watch") +
                          " after a 1,000,000-line run",
                      "the same process before its first run", "MB", a, b, a.median / b.median,
                      bench::Goal::kAtMost, 1.2);
    }
  }
  nginx.Stop();
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  return 0;
}

}  // namespace
}  // namespace cr

int main(int argc, char** argv) {
  cr::Options opt;
  bool rows = false;
  auto flag = [](const char* arg, const char* name, int* out, int least) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return;
    *out = std::max(least, std::atoi(arg + n));
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory-only") == 0) opt.runs = false;
    if (std::strcmp(argv[i], "--startup-only") == 0) opt.startupOnly = true;
    if (std::strcmp(argv[i], "--memory-child") == 0 && i + 1 < argc) {
      return cr::MemoryChild(argv[i + 1]);
    }
    flag(argv[i], "--rounds=", &opt.rounds, 1);
    flag(argv[i], "--copies=", &opt.copies, 1);
    flag(argv[i], "--large-rounds=", &opt.largeRounds, 0);
    flag(argv[i], "--memory-rounds=", &opt.memoryRounds, 1);
    flag(argv[i], "--startup-rounds=", &opt.startupRounds, 1);
    if (std::strcmp(argv[i], "--rows") == 0) rows = true;
  }
  if (!rows) {
    std::fprintf(stderr,
                 "usage: run_bench --rows [--rounds=N] [--copies=N] [--large-rounds=N] "
                 "[--memory-rounds=N] [--startup-rounds=N] [--memory-only] [--startup-only]\n");
    return 2;
  }
  return cr::Rows(opt);
}
