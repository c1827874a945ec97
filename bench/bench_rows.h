// What the comparison benchmarks share: the sitemap they all work on, the
// statistics of repeated measurements, the one line format in which every
// program reports a row of the comparison table (bench/run.sh prints them),
// and running a measurement in a fresh process of its own.
//
// A row compares one figure of ours with the same figure of a peer doing
// the same work. Repetitions of the two sides are interleaved (the order
// within each round is shuffled), so a busy machine disturbs both alike;
// each side reports its median and its range (min-max).
#ifndef CACHE_REBUILDER_BENCH_BENCH_ROWS_H_
#define CACHE_REBUILDER_BENCH_BENCH_ROWS_H_

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace cr::bench {

// A sitemap of `lines` CRLF lines, about 38 bytes each with its CR LF:
// mostly article addresses, a tenth of them with GBK path segments, a
// tenth column addresses (ending in "/"), a few short and blank lines, and
// a rare address last. `prefix` starts every address line (a scheme and
// host, or nothing).
inline std::string MakeSitemap(int lines, const std::string& prefix,
                               const std::string& gbkSegment) {
  std::string out;
  out.reserve(static_cast<size_t>(lines) * (prefix.size() + 40));
  char line[160];
  unsigned seed = 12345;
  for (int i = 0; i < lines - 1; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned pick = (seed >> 16) % 100;
    const int id = 100000 + static_cast<int>((seed >> 4) % 900000);
    const int month = 1 + i % 12;
    int n;
    if (pick < 2) {
      n = 0;  // blank line
    } else if (pick < 4) {
      n = std::snprintf(line, sizeof line, "p%d", i % 100);  // short line
    } else if (pick < 14) {
      n = std::snprintf(line, sizeof line, "%s%s/%02d/%d.html", prefix.c_str(),
                        gbkSegment.c_str(), month, id);
    } else if (pick < 24) {
      n = std::snprintf(line, sizeof line, "%scolumn/list-%d/", prefix.c_str(), id % 500);
    } else {
      n = std::snprintf(line, sizeof line, "%snews/2026/%02d/a%d.html", prefix.c_str(),
                        month, id);
    }
    out.append(line, static_cast<size_t>(n));
    out += "\r\n";
  }
  out += prefix + "special/2026/12/final-report-XQ7.html\r\n";
  return out;
}

inline constexpr char kRareNeedle[] = "final-report-XQ7";

struct Stats {
  double median = 0, lo = 0, hi = 0;
};

inline Stats Summarize(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.lo = v.front();
  s.hi = v.back();
  return s;
}

// Runs every one of `cases` `rounds` times, in a shuffled order within
// every round, and collects what each returns into the matching `out`.
inline void InterleaveAll(int rounds, const std::vector<std::function<double()>>& cases,
                          std::vector<std::vector<double>>* out, unsigned seed = 1) {
  std::mt19937 random(seed);
  out->assign(cases.size(), {});
  std::vector<size_t> order(cases.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order) (*out)[i].push_back(cases[i]());
  }
}

// Runs ours() and peer() `rounds` times each, in a shuffled order within
// every round, and collects what each returns.
inline void Interleave(int rounds, const std::function<double()>& ours,
                       const std::function<double()>& peer, std::vector<double>* oursOut,
                       std::vector<double>* peerOut, unsigned seed = 1) {
  std::mt19937 random(seed);
  for (int r = 0; r < rounds; ++r) {
    if (random() % 2) {
      oursOut->push_back(ours());
      peerOut->push_back(peer());
    } else {
      peerOut->push_back(peer());
      oursOut->push_back(ours());
    }
  }
}

// How a row's goal reads: ours / peer at most `limit` (costs), or ours
// over peer at least `limit` (speeds, given as the peer's time over ours).
enum class Goal { kAtMost, kAtLeast };

// One row of the table, as one line on stdout:
//   ROW|measure|peer|unit|ours median|ours lo|ours hi|peer median|peer lo|peer hi|ratio|goal|pass
// `ratio` is what the goal is stated in.
inline void PrintRow(const std::string& measure, const std::string& peer,
                     const std::string& unit, const Stats& ours, const Stats& theirs,
                     double ratio, Goal goal, double limit) {
  const bool pass = goal == Goal::kAtMost ? ratio <= limit : ratio >= limit;
  std::printf("ROW|%s|%s|%s|%.4g|%.4g|%.4g|%.4g|%.4g|%.4g|%.3f|%s %.2fx|%s\n", measure.c_str(),
              peer.c_str(), unit.c_str(), ours.median, ours.lo, ours.hi, theirs.median,
              theirs.lo, theirs.hi, ratio, goal == Goal::kAtMost ? "<=" : ">=", limit,
              pass ? "pass" : "FAIL");
  std::fflush(stdout);
}

// A row with no goal of its own (an extra figure, or a peer doing other
// work), labelled as such.
inline void PrintInfoRow(const std::string& measure, const std::string& peer,
                         const std::string& unit, const Stats& ours, const Stats& theirs,
                         double ratio, const std::string& note) {
  std::printf("ROW|%s|%s|%s|%.4g|%.4g|%.4g|%.4g|%.4g|%.4g|%.3f|%s|-\n", measure.c_str(),
              peer.c_str(), unit.c_str(), ours.median, ours.lo, ours.hi, theirs.median,
              theirs.lo, theirs.hi, ratio, note.c_str());
  std::fflush(stdout);
}

// A row that could not be measured in this run, with the reason; it has
// no figures and no result.
inline void PrintNotMeasured(const std::string& measure, const std::string& peer,
                             const std::string& why) {
  std::printf("ROW|%s|%s|-|-|-|-|-|-|-|-|%s|-\n", measure.c_str(), peer.c_str(), why.c_str());
  std::fflush(stdout);
}

// What a finished child cost and said.
struct ChildRun {
  bool ok = false;       // exited with status 0
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system, from the child's own rusage
  std::string out;        // its stdout
};

// Runs `argv` as a fresh process (stdin and stderr from and to /dev/null
// unless `keepStderr`), reading its stdout, and measures it with wait4.
inline ChildRun RunChild(const std::vector<std::string>& argv, bool keepStderr = false) {
  ChildRun result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (!keepStderr) {
      std::freopen("/dev/null", "w", stderr);
    }
    std::freopen("/dev/null", "r", stdin);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// Runs every one of `argvs` as a fresh process at the same time (started
// in the given order, stdin, stdout and stderr on /dev/null) and measures
// each with wait4 as RunChild does; `out` of each result stays empty. For
// runs that mostly sleep (a pause after every address): side by side they
// cost each other nothing, and a round of them takes one run's time.
inline std::vector<ChildRun> RunTogether(const std::vector<std::vector<std::string>>& argvs) {
  std::vector<ChildRun> results(argvs.size());
  std::vector<pid_t> pids(argvs.size(), -1);
  std::vector<std::chrono::steady_clock::time_point> starts(argvs.size());
  for (size_t i = 0; i < argvs.size(); ++i) {
    std::vector<std::string> store = argvs[i];
    std::vector<char*> args;
    for (std::string& a : store) args.push_back(a.data());
    args.push_back(nullptr);
    starts[i] = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "r", stdin);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execvp(args[0], args.data());
      _exit(127);
    }
    pids[i] = pid;
  }
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  size_t left = 0;
  for (pid_t pid : pids) left += pid > 0 ? 1 : 0;
  while (left > 0) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid <= 0) break;
    const auto end = std::chrono::steady_clock::now();
    for (size_t i = 0; i < pids.size(); ++i) {
      if (pids[i] != pid) continue;
      --left;
      ChildRun& r = results[i];
      r.wallSeconds = std::chrono::duration<double>(end - starts[i]).count();
      r.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
      r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  return results;
}

// The path of this program, to run a measurement in a fresh copy of it.
inline std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  return path;
}

}  // namespace cr::bench

#endif  // CACHE_REBUILDER_BENCH_BENCH_ROWS_H_
