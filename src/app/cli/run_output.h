// What the command line makes of a run's report: the lines on stderr at
// the end of a run (summary, the sitemap's reason, the failures), the line
// `watch` prints after each run, the --report file rewritten when a run
// ends and the --log file appended after every request.
#ifndef CACHE_REBUILDER_APP_CLI_RUN_OUTPUT_H_
#define CACHE_REBUILDER_APP_CLI_RUN_OUTPUT_H_

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "form/run_context.h"
#include "form/run_report.h"
#include "system/files.h"

namespace cr {

// How many failures the end of a run lists; the rest are counted.
constexpr int kListedFailures = 20;

// The lines that end a run on stderr, each ending in "\n": for a refused
// sitemap the address tried with the reason and any hints; then the
// summary (left out with `quiet` when the run completed without a
// failure); then one line per failure, the first kListedFailures of them,
// and how many more there were.
std::string RunEndLines(const RunReport& report, bool quiet);

// The line `watch` prints after each run (no newline): the local time, the
// summary, and when the next run starts.
std::string WatchLine(const RunReport& report,
                      std::optional<std::chrono::system_clock::time_point> nextRun);

// What the runs of `watch` did together, summed from each run's report
// when it ends (add it after the RunReport): the line printed when the
// command ends.
class WatchTotals : public RunObserver {
 public:
  explicit WatchTotals(const RunReport& report);
  void OnRunEnd(RunOutcome outcome) override;
  // "runs: 2 completed of 2 started; addresses: 6, 1 failed; cache-delete
  //  calls: 4, 0 failed; column pages: 2; requests: 16; elapsed: 12.3 s",
  // with "; retry-after holds: 1, 2.0 s" before the elapsed time when a
  // server asked to hold off (what was waited of them), and "; stopped in
  // flight: URL" when the stop ended a request. Elapsed from construction.
  std::string Summary() const;

 private:
  const RunReport& report_;
  std::chrono::steady_clock::time_point start_;
  int runsStarted_ = 0;
  int runsCompleted_ = 0;
  long long addresses_ = 0;
  long long failedAddresses_ = 0;
  long long cacheDeletes_ = 0;
  long long failedCacheDeletes_ = 0;
  long long columnPages_ = 0;
  long long requests_ = 0;
  long long retryHolds_ = 0;
  long long retryHoldMs_ = 0;
  std::string stoppedUrl_;
};

// Keeps the report and log files of the command's runs. Add it to the
// run's observers after the RunReport it reads.
class RunFiles : public RunObserver {
 public:
  // `before` runs before a line goes to `err` (the progress line clears
  // itself there).
  RunFiles(const RunReport& report, std::FILE* err, std::function<void()> before);

  // Opens the log and checks that the report can be written; false with
  // the reason on `*error`. Nothing is run then.
  bool Open(const std::optional<std::string>& reportPath,
            const std::optional<std::string>& logPath, std::string* error);

  void OnRequest(const RequestResult& result) override;
  void OnRunEnd(RunOutcome outcome) override;

  // True once a file could not be written (told on stderr at the time).
  bool failed() const { return failed_; }

 private:
  void Complain(const std::string& what);

  const RunReport& report_;
  std::FILE* err_;
  std::function<void()> before_;
  std::optional<std::string> reportPath_;
  AppendOnlyFile log_;
  bool logBroken_ = false;  // told once; the run goes on
  bool failed_ = false;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_CLI_RUN_OUTPUT_H_
