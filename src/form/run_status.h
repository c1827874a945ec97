// What the window's status bar says about the runs: while a run is in
// progress, which address of how many it is at, an estimate of the time
// left, the last result and the current address; after it, the run report's summary; and the failures of
// the last run that ended, for the window's failure list. Both windows (Qt
// and Win32) show the same texts, in Chinese like the rest of the form.
//
// RunStatus is the run's observer (pass it in the RunContext): it keeps a
// RunReport of the run and tells its listener after every event, so the
// window can redraw the bar. The texts are Text (code page 936), as every
// text of the form.
#ifndef CACHE_REBUILDER_FORM_RUN_STATUS_H_
#define CACHE_REBUILDER_FORM_RUN_STATUS_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "form/run_context.h"
#include "form/run_report.h"
#include "form/settings.h"
#include "text/text.h"

namespace cr {

class RunStatus : public RunObserver {
 public:
  // `changed` runs after every event of a run; may be empty.
  explicit RunStatus(std::function<void()> changed = {});

  // The status bar's text. `nextRun`, when given, is the wall-clock time of
  // the continuous mode's next run and is appended.
  Text Line(std::optional<std::time_t> nextRun = std::nullopt) const;

  bool running() const { return report_.running(); }
  // The report of the run in progress, or of the last one.
  const RunReport& report() const { return report_; }
  // The failures of the last run that ended (none before the first); a run
  // in progress leaves them as they are until it ends.
  const std::vector<RunFailure>& Failures() const { return lastFailures_; }
  // The failure list as the window shows it: one line per failure, CR LF
  // between lines, each "message<TAB>address"; a cache-delete call's line
  // starts with "缓存删除 ".
  Text FailureListText() const;

  // The settings file could not be read (`loading`) or written: the bar
  // says so, with the file and the reason, until a later save succeeds. A
  // result that is ok clears the note.
  void NoteSettings(const SettingsResult& result, bool loading);
  // The operator asked the run in progress to stop: until it ends, the bar
  // says it is stopping once the request in flight returns.
  void NoteStopRequested();

  // RunObserver.
  void OnRunStart(const Text& site, bool wholeSite) override;
  void OnAddress(int index, int count, const Text& url) override;
  void OnCacheDelete(const Text& script, const Text& address) override;
  void OnRetryAfter(const Text& url, const Text& status, int delayMs) override;
  void OnRetryWait(int remainingMs) override;
  void OnRequest(const RequestResult& result) override;
  void OnSitemap(const SitemapResult& result) override;
  void OnColumn(const Text& url, int pages) override;
  void OnRunEnd(RunOutcome outcome) override;
  void OnSettingsNotSaved(const std::string& message) override;
  void OnSettingsSaved() override;

 private:
  void Changed();

  std::function<void()> changed_;
  RunReport report_;
  std::vector<RunFailure> lastFailures_;
  Text cacheDeleteFor_;  // the address whose cache-delete call is out
  int retryWaitMs_ = 0;  // a Retry-After hold still to go
  bool stopping_ = false;
  Text settingsNote_;    // why the settings file could not be used
};

// A duration as "M:SS" below an hour and "H:MM:SS" from an hour on, in
// whole seconds rounded up (so what is left never shows as 0:00 before it
// is over); negative durations count as 0. The status bar shows
// RunReport::EstimatedRemainingMs, the estimate the command line shows
// too, in this form.
std::string DurationClockText(std::int64_t ms);

// "HH:MM:SS" in local time, with "MM-DD " before it when `when` is not on
// the same day as `now`.
Text LocalClockText(std::time_t when, std::time_t now);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_STATUS_H_
