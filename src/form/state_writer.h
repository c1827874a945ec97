// The state directory of the daemon: per site sites/NAME/report.json (the
// last run's report, as --report writes it) and sites/NAME/requests.log
// (as --log), and for all sites status.json and metrics.prom (the
// Prometheus text format, for a textfile collector). Both whole-directory
// files are replaced atomically, so a reader never sees a part of one.
#ifndef CACHE_REBUILDER_FORM_STATE_WRITER_H_
#define CACHE_REBUILDER_FORM_STATE_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "form/run_report.h"
#include "form/schedule.h"

namespace cr {

// What the state directory says of one site.
struct SiteState {
  std::string name;
  std::string site;  // UTF-8: the site address, or the sitemap without one
  // "running", "waiting" or "error" (the site file has errors; `error`
  // says the first, and the site runs with its last good options if it has
  // any).
  std::string state = "waiting";
  std::string error;
  // The last run: "completed", "failed" (completed, but more failures than
  // the threshold allows), "no_sitemap", "no_site_address" or "stopped";
  // empty before the first run.
  std::string lastOutcome;
  std::optional<WallClock::time_point> lastStarted;
  std::optional<WallClock::time_point> lastFinished;
  std::optional<WallClock::time_point> nextRun;
  std::int64_t durationMs = 0;
  std::int64_t addresses = 0;  // listed addresses requested
  std::int64_t failed = 0;     // failed addresses and cache-delete calls
  std::int64_t requests = 0;   // every request of the run
  std::int64_t runs = 0;       // runs ended since the daemon started
  std::string schedule;        // DescribeSchedule of the last run's schedule

  bool lastSuccess() const { return lastOutcome == "completed"; }
  // Takes the facts of a run that has ended.
  void RecordRun(const RunReport& report);
};

// The outcome name of an ended run as SiteState::lastOutcome has it.
std::string SiteOutcomeName(const RunReport& report);

// status.json: {"written": ..., "sites": [{name, site, state, error,
// last_outcome, last_success, last_started, last_finished, duration_ms,
// addresses, failed, requests, runs, schedule, next_run}, ...]}; times in
// local ISO 8601, null when there is none.
std::string StatusJson(const std::vector<SiteState>& sites, WallClock::time_point written);

// metrics.prom: the six series with a `site` label each.
std::string MetricsText(const std::vector<SiteState>& sites);

// A label value in the text format: backslash, double quote and line
// feed escaped.
std::string PrometheusLabelValue(const std::string& value);

class StateDirectory {
 public:
  explicit StateDirectory(std::string path) : path_(std::move(path)) {}

  // Makes the directory and its sites/ folder when missing. False with
  // `*error` (naming the path) when that fails.
  bool Prepare(std::string* error) const;
  // Makes sites/NAME; its report and log paths.
  bool PrepareSite(const std::string& name, std::string* error) const;
  std::string SitePath(const std::string& name) const { return path_ + "/sites/" + name; }
  std::string ReportPath(const std::string& name) const;
  std::string LogPath(const std::string& name) const;
  std::string StatusPath() const { return path_ + "/status.json"; }
  std::string MetricsPath() const { return path_ + "/metrics.prom"; }

  // Rewrites status.json and metrics.prom. False with `*error` set when
  // either could not be written.
  bool WriteSummary(const std::vector<SiteState>& sites, std::string* error) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_STATE_WRITER_H_
