// `run`, `watch` and `demo`: the window's handlers over a ConsoleWindow.
//
// Each command builds the run's fields as the window has them after
// start-up (the only-today mode, the settings loaded), with the options in
// place of the operator's edits and mode clicks, and then presses the
// button the command is named after. The ConsoleWindow keeps the buttons'
// states and the timer; the run reads its fields from the command's own.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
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
#include "system/heap.h"

namespace cr {

namespace {

// The window, its desktop, its HTTP port and the handlers for one command,
// for the command's lifetime.
class Session {
 public:
  explicit Session(const CliOptions& options)
      : desktop_(window_, stdout),
        progress_(!options.quiet && IsTerminal(stderr), stderr, &report_),
        files_(report_, stderr, [this] { progress_.Clear(); }),
        port_(NewSystemPort(options.codePage)),
        context_(MakeContext(options, &observers_, &fields_, &desktop_, port_.get())),
        form_(window_, context_) {
    // The report first: the files and the lines read it when a run ends.
    report_.SetFailureThreshold(options.maxFailures);
    observers_.Add(&report_);
    observers_.Add(&progress_);
    observers_.Add(&files_);
    window_.AttachForm(&form_);
    desktop_.SetBeforePrint([this] { progress_.Clear(); });
  }

  // The window-created step: the only-today mode and the four fields
  // from the settings file.
  SettingsResult LoadFields() {
    const SettingsResult result = LoadSettings(&texts_, SettingsPlaceOf(context_));
    UpdateFields();
    return result;
  }
  // The four fields' texts without the settings file.
  void SetTexts(const SettingsFields& texts) {
    texts_ = texts;
    UpdateFields();
  }
  // The options in place of the operator's edits and mode clicks.
  void ApplyOptions(const CliOptions& o) {
    if (o.site) texts_.site = *o.site;
    if (o.interfaceUrl) texts_.interfaceUrl = *o.interfaceUrl;
    if (o.delay) texts_.delay = *o.delay;
    if (o.pages) texts_.pages = *o.pages;
    if (o.mode != CliMode::kAsSaved) wholeSite_ = o.mode == CliMode::kAll;
    UpdateFields();
  }
  // The four texts as --save writes them.
  const SettingsFields& texts() const { return texts_; }
  const FormFields& fields() const { return fields_.values; }

  // The rebuild button's run without its save. The window shows
  // "重建完毕。" after every run it did not abandon; here, where the line
  // ends up in cron mail and scripts, it is printed only when the run
  // reached its end, never after "请输入您的网址" or a refused sitemap.
  RunOutcome ClickRebuild() {
    RunOutcome outcome = RebuildOnce(window_, context());
    if (outcome == RunOutcome::kCompleted) {
      ShowMessage(desktop_, Utf8ToText("重建完毕。"), kMessageOk);
    }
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
  void UpdateFields() {
    FormFields& f = fields_.values;
    f.site = texts_.site;
    f.interfaceUrl = texts_.interfaceUrl;
    f.delayMs = TextToInt(texts_.delay);
    f.pages = TextToInt(texts_.pages);
    // The mode boxes are a pair: exactly one of them is checked.
    f.wholeSite = wholeSite_;
    f.onlyToday = !wholeSite_;
  }

  static RunContext MakeContext(const CliOptions& o, RunObserver* observer,
                                const RunFields* fields, Desktop* desktop, HttpPort* port) {
    RunContext context(observer);
    // Every run of the command goes through one port, as watch's runs keep
    // the cache-delete calls' cookies from one run to the next.
    context.codePage = o.codePage;
    context.http = port;
    context.fields = fields;
    context.desktop = desktop;
    // Path bytes go to the file functions as they are; without the option
    // the file is the default one.
    if (o.settingsPath) context.settingsFile = Text(*o.settingsPath);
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
    context.retries = o.retries;
    return context;
  }

  ConsoleWindow window_;
  CliDesktop desktop_;
  SettingsFields texts_;
  bool wholeSite_ = false;
  FixedFields fields_;
  RunReport report_;
  ProgressDisplay progress_;
  RunFiles files_;
  RunObservers observers_;
  std::unique_ptr<HttpPort> port_;
  RunContext context_;
  MainForm form_;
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

// A settings file that exists but cannot be read, or that --save cannot
// replace, stops the command before any request: the operator named the
// file (or it is the one beside the program) and would otherwise run, or
// go on saving into, something else than they think.
bool SettingsUsable(const SettingsResult& result) {
  if (result.ok) {
    // Told, and the command goes on: the options may give every field.
    if (!result.note.empty()) std::fprintf(stderr, "settings: %s\n", result.note.c_str());
    return true;
  }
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
  const RunPlan plan = PlanRun(session.window(), session.context());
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
    const int period = ContinuousPeriodMs(plan.pages, session.fields().delayMs);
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
  InstallInterruptHandler();
  Session session(options);
  if (!SettingsUsable(session.LoadFields())) return kExitUsage;
  // Before the settings may be saved: a bad path changes nothing.
  if (!OpenRunFiles(session, options)) return kExitUsage;
  session.ApplyOptions(options);
  if (options.dryRun) return DryRun(session, /*watch=*/false);
  // The button's click saves first; here a save that fails ends the
  // command instead of running with fields that were not kept.
  if (options.save &&
      !SettingsUsable(SaveSettings(session.texts(), SettingsPlaceOf(session.context())))) {
    return kExitUsage;
  }
  const RunOutcome outcome = session.ClickRebuild();
  int status = ExitStatusFor(outcome);
  // Every run ends with what it did, whether stderr is a terminal or not.
  session.PrintLines(RunEndLines(session.report(), options.quiet));
  // --allow-failures forgives failed requests, not a report or log file
  // that could not be written.
  const bool requestsFailed =
      session.report().FailuresExceedThreshold() && !options.allowFailures;
  if (status == kExitCompleted && (requestsFailed || session.files().failed())) {
    status = kExitFailures;
  }
  return status;
}

int WatchCommand(const CliOptions& options) {
  InstallInterruptHandler();
  Session session(options);
  if (!SettingsUsable(session.LoadFields())) return kExitUsage;
  // Before the settings may be saved: a bad path changes nothing.
  if (!OpenRunFiles(session, options)) return kExitUsage;
  session.ApplyOptions(options);
  if (options.dryRun) return DryRun(session, /*watch=*/true);
  // The continuous button never saves; --save writes the fields once,
  // before the mode starts.
  if (options.save &&
      !SettingsUsable(SaveSettings(session.texts(), SettingsPlaceOf(session.context())))) {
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
  // The next run is minutes away: what this one freed goes back to the
  // system instead of staying mapped while the command waits.
  ReturnFreeHeap();
  // Nobody can type a site address into this window later, so a mode
  // without one would only repeat "请输入您的网址" every period.
  if (!options.sitemap && session.fields().site.empty()) {
    std::fprintf(stderr, "%s\n", totals.Summary().c_str());
    return kExitUsage;
  }
  while (!Interrupted() && window.TimerPeriod() > 0) {
    InterruptibleSleepUntil(window.NextTick());
    window.DeliverDueTick();
    ReturnFreeHeap();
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
  SettingsFields texts;
  texts.site = Text(site.RootUrl());
  texts.interfaceUrl = Text(site.CacheDeleteUrl());
  texts.delay = Text("0");
  texts.pages = Text("5");
  session.SetTexts(texts);
  CliOptions fields = options;
  fields.site.reset();
  fields.interfaceUrl.reset();
  session.ApplyOptions(fields);

  const bool wholeSite = session.fields().wholeSite;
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
