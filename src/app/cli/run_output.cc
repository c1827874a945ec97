// The run's lines on stderr and its report and log files.
#include "app/cli/run_output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace cr {

namespace {

// Splits at each '\n' without keeping it. A final newline adds no empty line, but empty lines in
// between stay: "a\n\nb\n" gives "a", "" and "b", and an empty string gives none.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < s.size()) {
    size_t nl = s.find('\n', from);
    // Text after the last newline is a line too; `from` then lands one past the end, which stops
    // the loop.
    if (nl == std::string::npos) nl = s.size();
    lines.push_back(s.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

}  // namespace

// Each piece ends in a newline because Session::PrintLines writes the text as it is. `quiet` holds
// back only the summary of a clean run; failure lines are added regardless.
std::string RunEndLines(const RunReport& report, bool quiet) {
  std::string out;
  const std::optional<RunOutcome> outcome = report.outcome();
  if (outcome == RunOutcome::kNoSitemap && report.sitemapRequest()) {
    out += "sitemap " + OneLineUtf8(report.sitemapRequest()->url) + ": " +
           report.SitemapReasonUtf8() + "\n";
    for (const std::string& hint : SplitLines(report.SitemapHintUtf8())) out += hint + "\n";
  }
  // A report with no outcome yet compares unequal to kCompleted, so it is not clean and its
  // summary shows even under `quiet`.
  const bool clean = outcome == RunOutcome::kCompleted && report.failedCount() == 0;
  if (!quiet || !clean) out += report.SummaryUtf8() + "\n";
  for (const std::string& line : report.FailureLinesUtf8(kListedFailures)) out += line + "\n";
  return out;
}

// Returns the line without a newline; the caller adds it.
std::string WatchLine(const RunReport& report,
                      std::optional<std::chrono::system_clock::time_point> nextRun) {
  std::string line = LocalIsoTime(std::chrono::system_clock::now()) + " " + report.SummaryUtf8();
  line += nextRun ? "; next run " + LocalIsoTime(*nextRun) : "; no further run";
  return line;
}

WatchTotals::WatchTotals(const RunReport& report)
    : report_(report), start_(std::chrono::steady_clock::now()) {}

// Adds the ended run's figures from the report, so the report must see the run's end before this
// observer does. A run that was stopped or had no sitemap counts as started only: two full runs
// and a stopped one read "2 completed of 3 started".
void WatchTotals::OnRunEnd(RunOutcome outcome) {
  if (outcome == RunOutcome::kNoSiteAddress) return;
  const RunReport& r = report_;
  ++runsStarted_;
  if (outcome == RunOutcome::kCompleted) ++runsCompleted_;
  addresses_ += r.addressCountDone();
  failedAddresses_ += r.failedAddresses();
  cacheDeletes_ += static_cast<long long>(r.cacheDeleteCount());
  failedCacheDeletes_ += r.failedCacheDeletes();
  columnPages_ += r.columnPages();
  requests_ += r.requests();
  retryHolds_ += static_cast<long long>(r.retryHolds().size());
  retryHoldMs_ += r.RetryHoldMs();
  if (r.stoppedRequest()) stoppedUrl_ = OneLineUtf8(r.stoppedRequest()->url);
}

std::string WatchTotals::Summary() const {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Holds only the short formatted numbers; the URL, which can be any length, is appended to the
  // string directly.
  char buffer[128];
  std::string s = "runs: " + std::to_string(runsCompleted_) + " completed of " +
                  std::to_string(runsStarted_) + " started";
  s += "; addresses: " + std::to_string(addresses_) + ", " + std::to_string(failedAddresses_) +
       " failed";
  s += "; cache-delete calls: " + std::to_string(cacheDeletes_) + ", " +
       std::to_string(failedCacheDeletes_) + " failed";
  s += "; column pages: " + std::to_string(columnPages_);
  s += "; requests: " + std::to_string(requests_);
  if (retryHolds_ > 0) {
    std::snprintf(buffer, sizeof buffer, "; retry-after holds: %lld, %.1f s", retryHolds_,
                  static_cast<double>(retryHoldMs_) / 1000.0);
    s += buffer;
  }
  std::snprintf(buffer, sizeof buffer, "; elapsed: %.1f s", elapsed);
  s += buffer;
  if (!stoppedUrl_.empty()) s += "; stopped in flight: " + stoppedUrl_;
  return s;
}

RunFiles::RunFiles(const RunReport& report, std::FILE* err, std::function<void()> before)
    : report_(report), err_(err), before_(std::move(before)) {}

// `error` must not be null: it is read back to put the option's name in front. The report path is
// checked first, so a bad one leaves the log unopened.
bool RunFiles::Open(const std::optional<std::string>& reportPath,
                    const std::optional<std::string>& logPath, std::string* error) {
  if (reportPath && !CanReplaceFile(*reportPath, error)) {
    *error = "--report: " + *error;
    return false;
  }
  reportPath_ = reportPath;
  if (logPath && !log_.Open(*logPath, error)) {
    *error = "--log: " + *error;
    return false;
  }
  return true;
}

// `failed_` stays set for later runs, and RunCommand turns it into a failure status even with
// --allow-failures. `before_` has to run ahead of the print, as it erases the progress line.
void RunFiles::Complain(const std::string& what) {
  failed_ = true;
  if (before_) before_();
  std::fprintf(err_, "%s\n", what.c_str());
  std::fflush(err_);
}

void RunFiles::OnRequest(const RequestResult& result) {
  if (!log_.is_open() || logBroken_) return;
  std::string error;
  if (!log_.AppendLine(RequestLogLine(result, RunReport::Clock::now()), &error)) {
    // Told once; the run goes on without its log.
    logBroken_ = true;
    Complain("--log: " + error + "; no further lines are logged");
  }
}

// Runs for every outcome, so an abandoned run replaces the report too.
void RunFiles::OnRunEnd(RunOutcome /*outcome*/) {
  if (!reportPath_) return;
  std::string error;
  // Written as it is made: a long run's report is not held whole.
  if (!ReplaceFileContentsWith(
          *reportPath_, [this](const ByteSink& sink) { return report_.WriteJson(sink); },
          &error)) {
    // Unlike a broken log, a failed write does not end the attempts: the next run's end tries
    // again.
    Complain("--report: " + error);
  }
}

}  // namespace cr
