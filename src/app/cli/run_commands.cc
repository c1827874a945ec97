// `run`, `watch` and `demo`: the window's handlers over a ConsoleWindow.
//
// Each command builds the same state the window has after start-up (the
// only-today box checked, the settings loaded), lets the options stand for
// the operator's edits and clicks, and then presses the button the command
// is named after.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "app/cli/commands.h"
#include "app/cli/console_window.h"
#include "app/cli/demo_site.h"
#include "app/cli/dry_run.h"
#include "app/cli/progress.h"
#include "app/cli/run_output.h"
#include "form/continuous.h"
#include "form/main_form.h"
#include "form/run_plan.h"
#include "form/settings.h"
#include "system/codepage.h"

namespace cr {

namespace {

// The window, its desktop and the handlers for one command, installed
// process-wide for the command's lifetime.
class Session {
 public:
  explicit Session(const CliOptions& options)
      : desktop_(window_, stdout),
        progress_(!options.quiet && IsTerminal(stderr), stderr, &report_),
        files_(report_, stderr, [this] { progress_.Clear(); }),
        context_(MakeContext(options, &observers_)),
        form_(window_, context_) {
    // The report first: the files and the lines read it when a run ends.
    observers_.Add(&report_);
    observers_.Add(&progress_);
    observers_.Add(&files_);
    window_.AttachForm(&form_);
    previousDesktop_ = SetDesktop(&desktop_);
    desktop_.SetBeforePrint([this] { progress_.Clear(); });
  }
  ~Session() {
    SetDesktop(previousDesktop_);
  }

  // The options as the operator's edits and mode clicks.
  void ApplyOptions(const CliOptions& o) {
    if (o.site) window_.SetControlText(Control::您的网址, *o.site);
    if (o.interfaceUrl) window_.SetControlText(Control::接口地址, *o.interfaceUrl);
    if (o.delay) window_.SetControlText(Control::编辑_延时, *o.delay);
    if (o.pages) window_.SetControlText(Control::编辑_分页, *o.pages);
    if (o.mode == CliMode::kAll && !window_.IsChecked(Control::选择_重建全部)) {
      window_.Click(Control::选择_重建全部);
    } else if (o.mode == CliMode::kToday && !window_.IsChecked(Control::选择_仅重建当日)) {
      window_.Click(Control::选择_仅重建当日);
    }
  }

  // The rebuild button's run without its save. The window shows
  // "重建完毕。" after every run it did not abandon; here, where the line
  // ends up in cron mail and scripts, it is printed only when the run
  // reached its end, never after "请输入您的网址" or a refused sitemap.
  RunOutcome ClickRebuild() {
    RunOutcome outcome = RebuildOnce(window_, context());
    if (outcome == RunOutcome::kCompleted) ShowMessage(Utf8ToText("重建完毕。"), kMessageOk);
    return outcome;
  }

  ConsoleWindow& window() { return window_; }
  MainForm& form() { return form_; }
  ProgressDisplay& progress() { return progress_; }
  const RunReport& report() const { return report_; }
  RunFiles& files() { return files_; }
  // Adds an observer after the command's own ones.
  void Observe(RunObserver* observer) { observers_.Add(observer); }

  // Prints `text` (whole lines) on stderr, after clearing the progress line.
  void PrintLines(const std::string& text) {
    if (text.empty()) return;
    progress_.Clear();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  const RunContext& context() const { return context_; }

 private:
  static RunContext MakeContext(const CliOptions& o, RunObserver* observer) {
    RunContext context(observer);
    // Every request of the command's runs ends at the deadline, and at
    // once on the first SIGINT or SIGTERM.
    context.maxSeconds = o.maxSeconds;
    context.stop = &InterruptFlag();
    context.gentle = o.gentle;
    context.keepAlive = o.keepAlive;
    context.userAgents = o.userAgents;
    if (o.sitemap) context.sitemapUrl = *o.sitemap;
    context.excludePatterns = o.exclude;
    context.limit = o.limit;
    return context;
  }

  ConsoleWindow window_;
  CliDesktop desktop_;
  RunReport report_;
  ProgressDisplay progress_;
  RunFiles files_;
  RunObservers observers_;
  RunContext context_;
  MainForm form_;
  Desktop* previousDesktop_ = nullptr;
};

// After each run of `watch`: its line on stderr, with the time of the
// next run.
class WatchLines : public RunObserver {
 public:
  explicit WatchLines(Session& session) : session_(session) {}
  void OnRunEnd(RunOutcome outcome) override {
    // Nobody can type a site address later; the command ends on it with
    // its own line.
    if (outcome == RunOutcome::kNoSiteAddress) return;
    ConsoleWindow& window = session_.window();
    std::optional<std::chrono::system_clock::time_point> next;
    if (window.TimerPeriod() > 0 && outcome != RunOutcome::kStopped) {
      // A tick that fell due during the run is delivered at once.
      const auto wait = std::max(window.NextTick() - ConsoleWindow::Clock::now(),
                                 ConsoleWindow::Clock::duration::zero());
      next = std::chrono::system_clock::now() +
             std::chrono::duration_cast<std::chrono::system_clock::duration>(wait);
    }
    session_.PrintLines(WatchLine(session_.report(), next) + "\n");
  }

 private:
  Session& session_;
};

void UseSettingsFile(const CliOptions& options) {
  // Path bytes go to the file functions as they are; the default stays the
  // file beside the program.
  SetSettingsFileOverride(options.settingsPath ? Text(*options.settingsPath) : Text());
}

// A settings file that exists but cannot be read, or that --save cannot
// replace, stops the command before any request: the operator named the
// file (or it is the one beside the program) and would otherwise run, or
// go on saving into, something else than they think.
bool SettingsUsable(const SettingsResult& result) {
  if (result.ok) return true;
  std::fprintf(stderr, "settings: %s\n", result.message.c_str());
  return false;
}

}  // namespace

int ExitStatusFor(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kCompleted: return kExitCompleted;
    case RunOutcome::kNoSitemap: return kExitFailed;
    case RunOutcome::kNoSiteAddress: return kExitUsage;
    case RunOutcome::kStopped: return InterruptedExitStatus();
  }
  return kExitFailed;
}

int InterruptedExitStatus() {
  const int signal = InterruptSignal();
  // The flag is only set by a signal; a stop without one reads as Ctrl-C.
  return signal > 0 ? 128 + signal : kExitInterrupted;
}

// The dry run: the plan of the run the command would start, on stdout.
// `watch` adds the period its runs would repeat at.
int DryRun(Session& session, bool watch) {
  ConsoleWindow& window = session.window();
  const RunPlan plan = PlanRun(window, session.context());
  session.progress().Clear();
  if (!plan.list.refusal.empty()) {
    std::fprintf(stderr, "sitemap %s: %s\n", PrintableUtf8(plan.list.refusedUrl).c_str(),
                 PrintableUtf8(plan.list.refusal).c_str());
  }
  if (plan.outcome != RunOutcome::kCompleted) return ExitStatusFor(plan.outcome);
  const AddressListSummary& s = plan.list.summary;
  std::fprintf(stderr, "dry run: only the sitemap%s requested; addresses: %s\n",
               s.sitemaps == 1 ? " was" : "s were", DescribeAddressList(s).c_str());
  PrintRunPlan(plan, stdout);
  if (watch) {
    const int period = ContinuousPeriodMs(plan.pages,
                                          TextToInt(window.GetControlText(Control::编辑_延时)));
    if (period > 0) {
      std::printf("watch: a run now, then one every %s (%d ms)\n",
                  FormatDuration(period).c_str(), period);
    } else {
      std::printf("watch: a single run (the period is %d ms)\n", period);
    }
    std::fflush(stdout);
  }
  return kExitCompleted;
}

// Opens the command's report and log files; false (the reason told) when
// one cannot be used, before anything is run.
bool OpenRunFiles(Session& session, const CliOptions& options) {
  std::string error;
  if (session.files().Open(options.reportPath, options.logPath, &error)) return true;
  std::fprintf(stderr, "cache-rebuilder: %s\n", error.c_str());
  return false;
}

int RunCommand(const CliOptions& options) {
  UseSettingsFile(options);
  InstallInterruptHandler();
  Session session(options);
  if (!SettingsUsable(session.form().OnCreated())) return kExitUsage;
  // Before the settings may be saved: a bad path changes nothing.
  if (!OpenRunFiles(session, options)) return kExitUsage;
  session.ApplyOptions(options);
  if (options.dryRun) return DryRun(session, /*watch=*/false);
  // The button's click saves first; here a save that fails ends the
  // command instead of running with fields that were not kept.
  if (options.save && !SettingsUsable(SaveSettings(session.window()))) {
    return kExitUsage;
  }
  const RunOutcome outcome = session.ClickRebuild();
  int status = ExitStatusFor(outcome);
  // Every run ends with what it did, whether stderr is a terminal or not.
  session.PrintLines(RunEndLines(session.report(), options.quiet));
  // --allow-failures forgives failed requests, not a report or log file
  // that could not be written.
  const bool requestsFailed = session.report().failedCount() > 0 && !options.allowFailures;
  if (status == kExitCompleted && (requestsFailed || session.files().failed())) {
    status = kExitFailures;
  }
  return status;
}

int WatchCommand(const CliOptions& options) {
  UseSettingsFile(options);
  InstallInterruptHandler();
  Session session(options);
  if (!SettingsUsable(session.form().OnCreated())) return kExitUsage;
  // Before the settings may be saved: a bad path changes nothing.
  if (!OpenRunFiles(session, options)) return kExitUsage;
  session.ApplyOptions(options);
  if (options.dryRun) return DryRun(session, /*watch=*/true);
  // The continuous button never saves; --save writes the fields once,
  // before the mode starts.
  if (options.save && !SettingsUsable(SaveSettings(session.window()))) {
    return kExitUsage;
  }

  ConsoleWindow& window = session.window();
  // One line after every run, and the files rewritten and appended; the
  // totals of all runs for the end.
  WatchTotals totals(session.report());
  session.Observe(&totals);
  WatchLines lines(session);
  session.Observe(&lines);
  session.form().OnClick(Control::一直重建);
  // Nobody can type a site address into this window later, so a mode
  // without one would only repeat "请输入您的网址" every period.
  if (!options.sitemap && window.GetControlText(Control::您的网址).empty()) {
    std::fprintf(stderr, "%s\n", totals.Summary().c_str());
    return kExitUsage;
  }
  while (!Interrupted() && window.TimerPeriod() > 0) {
    InterruptibleSleepUntil(window.NextTick());
    window.DeliverDueTick();
  }
  // A period of 0 (negative fields) leaves the mode at its single run.
  session.progress().Clear();
  std::fprintf(stderr, "%s\n", totals.Summary().c_str());
  return kExitCompleted;
}

int DemoCommand(const CliOptions& options) {
  DemoSite site;
  if (!site.Start()) {
    std::fprintf(stderr, "demo: cannot open a port on 127.0.0.1\n");
    return kExitFailed;
  }
  InstallInterruptHandler();
  // The demo neither reads nor writes the operator's settings file: the
  // window-created step is done without loading, and the fields are set
  // for the sample site.
  Session session(options);
  ConsoleWindow& window = session.window();
  window.SetChecked(Control::选择_仅重建当日, true);
  window.SetControlText(Control::您的网址, Text(site.RootUrl()));
  window.SetControlText(Control::接口地址, Text(site.CacheDeleteUrl()));
  window.SetControlText(Control::编辑_延时, Text("0"));
  window.SetControlText(Control::编辑_分页, Text("5"));
  CliOptions fields = options;
  fields.site.reset();
  fields.interfaceUrl.reset();
  session.ApplyOptions(fields);

  const bool wholeSite = window.IsChecked(Control::选择_重建全部);
  std::fprintf(stderr,
               "demo: sample site at %s (%s mode)\n"
               "demo: the run downloads %s, %srequests every listed address with a pause,\n"
               "demo: then walks the numbered pages of each column until one repeats\n",
               site.RootUrl().c_str(), wholeSite ? "whole-site" : "only-today",
               wholeSite ? "sitemap.txt" : "sitemapday.txt",
               wholeSite ? "" : "asks the cache-delete script to drop each non-.html address, ");
  const RunOutcome outcome = session.ClickRebuild();
  site.Stop();
  session.PrintLines(RunEndLines(session.report(), options.quiet));

  const std::vector<std::string> log = site.Log();
  std::printf("the sample site received %zu requests:\n", log.size());
  for (const std::string& line : log) std::printf("  %s\n", line.c_str());
  std::fflush(stdout);
  return ExitStatusFor(outcome);
}

}  // namespace cr
