// What the window's status bar says about the runs: while a run is in
// progress, which address of how many it is at, the last result and the
// current address; after it, a summary of what it did; and the failures of
// the last run, for the window's failure list. Both windows (Qt and Win32)
// show the same texts, in Chinese like the rest of the form.
//
// RunStatus is the run's observer (pass it in the RunContext); it tells its
// listener after every change so the window can redraw the bar. The texts
// are Text (code page 936), as every text of the form.
#ifndef CACHE_REBUILDER_FORM_RUN_STATUS_H_
#define CACHE_REBUILDER_FORM_RUN_STATUS_H_

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include "form/run_context.h"
#include "text/text.h"

namespace cr {

// One failed request of a run: a listed address or a cache-delete call
// whose request ended in a numbered failure or an HTTP status of 400 or
// above.
struct RunFailure {
  enum Kind { kAddress, kCacheDelete };
  Kind kind = kAddress;
  Text url;
  Text message;
};

// True when `status` (the status text of a request, or its numbered
// failure message) marks the request as failed: a numbered failure
// ("711 发送请求失败!"), an HTTP status of 400 or above, or no status at all.
bool IsFailedStatus(const Text& status);

class RunStatus : public RunObserver {
 public:
  using Clock = std::chrono::steady_clock;

  // `changed` runs after every change of the texts; may be empty.
  explicit RunStatus(std::function<void()> changed = {});

  // The status bar's text. `nextRun`, when given, is the wall-clock time of
  // the continuous mode's next run and is appended.
  Text Line(std::optional<std::time_t> nextRun = std::nullopt) const;

  bool running() const { return running_; }
  // The failures of the last run that ended (empty before the first one);
  // a run in progress does not change them until it ends.
  const std::vector<RunFailure>& Failures() const { return lastFailures_; }
  // The failure list as the window shows it: one line per failure, CR LF
  // between lines, each "message<TAB>address" (cache-delete calls marked).
  Text FailureListText() const;

  // RunObserver.
  void OnRunStart() override;
  void OnAddress(int index, int count, const Text& url) override;
  void OnResponse(const Text& url, const Text& status) override;
  void OnCacheDelete(const Text& script, const Text& address) override;
  void OnRunEnd(RunOutcome outcome) override;

  // The clock the elapsed time is measured on; tests set a fake one.
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  enum class Stage { kIdle, kSitemap, kAddresses, kColumns };
  void Changed();

  std::function<void()> changed_;
  std::function<Clock::time_point()> now_;

  bool running_ = false;
  Stage stage_ = Stage::kIdle;
  Clock::time_point started_{};
  int index_ = 0, count_ = 0;
  Text current_;       // the address being requested
  bool currentAnswered_ = false;
  Text lastResult_;    // status text of the last request that returned
  Text sitemapUrl_, sitemapResult_;
  int addressesDone_ = 0, cacheDeletes_ = 0, columnPages_ = 0;
  std::vector<RunFailure> failures_;  // of the run in progress

  Text summary_;  // after a run
  std::vector<RunFailure> lastFailures_;
};

// "HH:MM:SS" in local time, with "MM-DD " before it when `when` is not
// today.
Text LocalClockText(std::time_t when, std::time_t now);
// "1小时02分05秒", "2分05秒" or "5秒" (whole seconds, rounded down).
Text DurationText(std::chrono::milliseconds elapsed);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_STATUS_H_
