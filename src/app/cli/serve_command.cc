// `serve`: one process that runs the schedules of every site in a
// directory of site files.
//
// Each site's run is the run of `run` with the site's options, on a thread
// of its own with its own window state, report, files and Retry-After
// hold; a site's runs never overlap, and at most --jobs sites run at once,
// the others waiting in the order their runs fell due. The main thread
// alone owns the table of sites: it starts runs, takes them back when they
// end (writing the journal line, status.json and metrics.prom), and reads
// the directory again on SIGHUP. SIGINT and SIGTERM end the requests in
// flight through the run's stop flag, wake every pause, and the daemon
// writes its state and exits with status 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/console_window.h"
#include "app/cli/reload_signal.h"
#include "app/cli/run_output.h"
#include "form/pacing.h"
#include "form/rebuild.h"
#include "form/run_fields.h"
#include "form/run_report.h"
#include "form/site_file.h"
#include "form/sitemap_turns.h"
#include "form/state_writer.h"
#include "system/codepage.h"
#include "system/desktop.h"
#include "system/files.h"
#include "system/heap.h"

namespace cr {

namespace {

using Clock = WallClock;

// How often the main thread looks at the signals when nothing else wakes it.
constexpr auto kTick = std::chrono::milliseconds(100);
// The heaps the runs' threads share.
constexpr int kThreadHeaps = 16;
// The shortest pause before which a run's thread gives its idle stack back.
constexpr int kStackReturnMs = 50;
// How long a run waits at most for its turn at reading its sitemap.
constexpr auto kLongestSitemapWait = std::chrono::seconds(2);

// The runs that read their sitemaps at once: a few per core keep the cores
// busy while the heaps hold a few sitemaps, not one per running site.
int SitemapTurnCount() {
  return static_cast<int>(std::max(4u, 2 * std::thread::hardware_concurrency()));
}

// The desktop of the daemon's runs: no window events, no boxes (a run's
// report says what its box would), and pauses that end at once when the
// daemon stops. It keeps nothing of any run, so all the runs share it.
class ServeDesktop : public Desktop {
 public:
  void SleepMs(int ms) override {
    if (ms <= 0) return;
    // A run waits far longer than it works; its thread's stack need not
    // stay as deep as its last request took it meanwhile.
    if (ms >= kStackReturnMs) ReturnIdleStack();
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  }
  void ProcessEvents() override {}
  int ShowMessage(const Text& /*text*/, int /*flags*/, const Text& /*caption*/,
                  bool /*ownedByMainWindow*/) override {
    return kButtonOk;
  }
  Text ProgramDirectory() override { return ConsoleDesktop().ProgramDirectory(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// The window state of one site's run. It counts as closed once the
// daemon stops or the site was removed, so the run makes no further
// request after the one in flight.
class SiteWindow : public ConsoleWindow {
 public:
  explicit SiteWindow(const std::atomic<bool>& removed) : removed_(removed) {}
  bool IsClosed() override { return removed_.load() || Interrupted(); }

 private:
  const std::atomic<bool>& removed_;
};

// One run of a site, from its start on its thread to its end.
struct SiteRun {
  SiteFile file;      // the options of this run
  Schedule schedule;  // the schedule that started it
  size_t scheduleIndex = 0;
  std::atomic<bool> removed{false};
  std::atomic<bool> done{false};
  RunReport report;
  bool filesFailed = false;
  std::string filesError;  // the report or log could not be opened
  std::string scratchDirectory;  // where the run's long lists may go
  std::thread thread;
};

struct Site {
  std::string name;
  std::optional<SiteFile> file;  // the last good options
  std::string error;             // what is wrong with the file now
  // Per schedule of `file`: when it last fell due, and when it is due next
  // (none: never again).
  std::vector<std::optional<Clock::time_point>> lastDue;
  std::vector<std::optional<Clock::time_point>> due;
  std::unique_ptr<SiteRun> run;
  bool removed = false;
  RequestHold hold;  // kept from one run to the next, as watch keeps it
  // The site's own HTTP port, kept from one run to the next as watch keeps
  // its one (the cache-delete calls' cookie store lives in it); no two
  // sites share one.
  std::unique_ptr<HttpPort> port;
  SiteState state;
};

class Daemon {
 public:
  Daemon(const CliOptions& options, ServeDesktop& desktop)
      : options_(options),
        state_(*options.stateDir),
        desktop_(desktop),
        sitemapTurns_(SitemapTurnCount(), kLongestSitemapWait) {}

  int Serve() {
    std::string error;
    if (!state_.Prepare(&error)) {
      std::fprintf(stderr, "serve: %s\n", error.c_str());
      return kExitUsage;
    }
    const SiteDirectory directory = ReadSiteDirectory(*options_.sitesDir);
    if (directory.unreadable) {
      for (const SiteFileError& e : directory.errors) Journal("serve: " + e.ToString());
      return kExitUsage;
    }
    Apply(directory, /*start=*/true);
    while (!Interrupted()) {
      if (TakeReload()) Apply(ReadSiteDirectory(*options_.sitesDir), /*start=*/false);
      const bool ended = TakeBackEndedRuns();
      const bool changed = StartDueRuns() || ended;
      if (changed) WriteSummary();
      if (ended) heapToReturn_ = true;
      ReturnHeapNowAndThen();
      WaitForWork();
    }
    // The signal has set the runs' stop flag; their pauses end here.
    desktop_.Stop();
    for (auto& [name, site] : sites_) {
      if (site->run) site->run->thread.join();
    }
    TakeBackEndedRuns();
    WriteSummary();
    return kExitCompleted;
  }

  // Called on a run's thread when it has ended.
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    wake_.notify_all();
  }

 private:
  void Journal(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  static std::string SiteShown(const SiteFile& file) {
    return TextToUtf8(file.options.site.empty() ? file.options.sitemap : file.options.site);
  }

  // Takes in what the directory holds now. At the start every schedule is
  // due at once; later a new site's schedules are too, a changed site's
  // options apply from its next run, and a site whose file has errors
  // keeps its last good options.
  void Apply(const SiteDirectory& directory, bool start) {
    const Clock::time_point now = Clock::now();
    if (directory.unreadable) {
      // Nothing is known of the sites then: they go on as they were.
      for (const SiteFileError& e : directory.errors) {
        Journal(LocalIsoTime(now) + " reload: " + e.ToString() + "; the sites run on unchanged");
      }
      return;
    }
    std::map<std::string, bool> present;
    for (const SiteFile& file : directory.sites) {
      present[file.name] = true;
      auto it = sites_.find(file.name);
      if (it == sites_.end()) {
        auto site = std::make_unique<Site>();
        site->name = file.name;
        site->state.name = file.name;
        it = sites_.emplace(file.name, std::move(site)).first;
        SetSchedules(*it->second, file, now, /*dueNow=*/true);
      } else if (!it->second->file || it->second->file->schedules != file.schedules) {
        SetSchedules(*it->second, file, now, /*dueNow=*/!it->second->file);
      }
      Site& site = *it->second;
      site.file = file;
      site.error.clear();
      site.removed = false;
      site.state.site = SiteShown(file);
    }
    for (const auto& [name, error] : directory.broken) {
      present[name] = true;
      auto it = sites_.find(name);
      if (it == sites_.end()) {
        auto site = std::make_unique<Site>();
        site->name = name;
        site->state.name = name;
        it = sites_.emplace(name, std::move(site)).first;
      }
      it->second->error = it->second->file ? error + " (runs with its last good options)" : error;
      it->second->removed = false;
    }
    for (auto it = sites_.begin(); it != sites_.end();) {
      Site& site = *it->second;
      if (present.count(site.name) != 0) {
        ++it;
        continue;
      }
      site.removed = true;
      if (site.run) {
        // It ends after its request in flight and is dropped then.
        site.run->removed = true;
        ++it;
      } else {
        it = sites_.erase(it);
      }
    }
    for (const SiteFileError& e : directory.errors) Journal(LocalIsoTime(now) + " " + e.ToString());
    Journal(LocalIsoTime(now) + (start ? " serve: " : " reload: ") +
            std::to_string(directory.sites.size()) + " sites" +
            (directory.broken.empty()
                 ? std::string()
                 : ", " + std::to_string(directory.broken.size()) + " with errors") +
            " in " + *options_.sitesDir + ", at most " + std::to_string(options_.jobs) +
            " at once");
    WriteSummary();
  }

  static void SetSchedules(Site& site, const SiteFile& file, Clock::time_point now, bool dueNow) {
    site.lastDue.assign(file.schedules.size(), std::nullopt);
    site.due.clear();
    for (const Schedule& s : file.schedules) {
      site.due.push_back(dueNow ? std::optional<Clock::time_point>(now) : NextDue(s, now, now));
    }
  }

  // The schedule of `site` that is due first, when one is due by `now`.
  static std::optional<size_t> DueSchedule(const Site& site, Clock::time_point now) {
    std::optional<size_t> best;
    for (size_t i = 0; i < site.due.size(); ++i) {
      if (!site.due[i] || *site.due[i] > now) continue;
      if (!best || *site.due[i] < *site.due[*best]) best = i;
    }
    return best;
  }

  size_t Running() const {
    size_t n = 0;
    for (const auto& [name, site] : sites_) n += site->run ? 1 : 0;
    return n;
  }

  bool StartDueRuns() {
    const Clock::time_point now = Clock::now();
    struct Waiting {
      Clock::time_point due;
      Site* site;
      size_t schedule;
    };
    std::vector<Waiting> waiting;
    for (auto& [name, site] : sites_) {
      if (site->run || site->removed || !site->file) continue;
      if (const auto i = DueSchedule(*site, now)) waiting.push_back({*site->due[*i], site.get(), *i});
    }
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Waiting& a, const Waiting& b) { return a.due < b.due; });
    size_t running = Running();
    bool started = false;
    for (const Waiting& w : waiting) {
      if (running >= static_cast<size_t>(options_.jobs)) break;
      Start(*w.site, w.schedule);
      ++running;
      started = true;
    }
    return started;
  }

  void Start(Site& site, size_t scheduleIndex) {
    auto run = std::make_unique<SiteRun>();
    run->file = *site.file;
    run->schedule = site.file->schedules[scheduleIndex];
    run->scheduleIndex = scheduleIndex;
    site.lastDue[scheduleIndex] = site.due[scheduleIndex];
    site.due[scheduleIndex].reset();  // set again when the run ends
    std::string error;
    const bool filesReady = state_.PrepareSite(site.name, &error);
    SiteRun* r = run.get();
    const std::string reportPath = state_.ReportPath(site.name);
    const std::string logPath = state_.LogPath(site.name);
    // A run that lasts hours keeps its address list and its report's
    // requests beside the report.
    if (filesReady) {
      run->scratchDirectory = state_.SitePath(site.name);
      run->report.SetSpillDirectory(run->scratchDirectory);
    }
    RequestHold* hold = &site.hold;
    if (!site.port) site.port = NewSystemPort(options_.codePage);
    HttpPort* port = site.port.get();
    const unsigned codePage = options_.codePage;
    const FailureThreshold threshold = site.file->options.maxFailures.value_or(options_.maxFailures);
    if (!filesReady) run->filesError = error;
    run->thread = std::thread([this, r, reportPath, logPath, hold, port, codePage, threshold,
                               filesReady] {
      Execute(*r, filesReady ? std::optional<std::string>(reportPath) : std::nullopt,
              filesReady ? std::optional<std::string>(logPath) : std::nullopt, hold, port,
              codePage, threshold, desktop_, sitemapTurns_);
      r->done = true;
      Wake();
    });
    site.run = std::move(run);
    site.state.state = "running";
    site.state.schedule = DescribeSchedule(site.run->schedule);
  }

  // The run itself, on its own thread: as `run` would make it.
  static void Execute(SiteRun& run, const std::optional<std::string>& reportPath,
                      const std::optional<std::string>& logPath, RequestHold* hold,
                      HttpPort* port, unsigned codePage, const FailureThreshold& threshold,
                      Desktop& desktop, SitemapTurns& sitemapTurns) {
    const SiteOptions& o = run.file.options;
    SiteWindow window(run.removed);
    // Taken before the run starts; a run told to stop meanwhile goes ahead
    // and stops at its first request.
    SitemapTurn turn(sitemapTurns, [&window] { return window.IsClosed(); });
    FormFields values;
    values.site = o.site;
    values.interfaceUrl = o.interfaceUrl;
    values.delayMs = TextToInt(o.delay);
    values.pages = TextToInt(o.pages);
    values.wholeSite = run.schedule.wholeSite;
    values.onlyToday = !run.schedule.wholeSite;
    const FixedFields fields(values);
    run.report.SetFailureThreshold(threshold);
    RunFiles files(run.report, stderr, nullptr);
    std::string error;
    if (run.filesError.empty() && !files.Open(reportPath, logPath, &error)) {
      run.filesError = error;
    }
    RunObservers observers;
    observers.Add(&run.report);
    if (run.filesError.empty()) observers.Add(&files);
    observers.Add(&turn);
    RunContext context(&observers);
    context.codePage = codePage;
    context.http = port;
    context.fields = &fields;
    context.desktop = &desktop;
    context.maxSeconds = o.maxSeconds;
    context.stop = &InterruptFlag();
    context.gentle = o.gentle;
    context.keepAlive = o.keepAlive;
    context.userAgents = o.userAgents;
    context.sitemapUrl = o.sitemap;
    context.excludePatterns = o.exclude;
    context.limit = o.limit;
    context.retries = o.retries;
    context.hold = hold;
    context.scratchDirectory = run.scratchDirectory;
    RebuildOnce(window, context);
    run.filesFailed = files.failed() || !run.filesError.empty();
  }

  // Joins the runs that have ended and records what they did.
  bool TakeBackEndedRuns() {
    bool changed = false;
    const Clock::time_point now = Clock::now();
    for (auto it = sites_.begin(); it != sites_.end();) {
      Site& site = *it->second;
      if (!site.run || !site.run->done.load()) {
        ++it;
        continue;
      }
      if (site.run->thread.joinable()) site.run->thread.join();
      SiteRun& run = *site.run;
      site.state.RecordRun(run.report);
      // A reload that changed the schedules meanwhile has set them anew.
      if (!site.removed && site.file && run.scheduleIndex < site.lastDue.size() &&
          site.lastDue[run.scheduleIndex] &&
          site.file->schedules[run.scheduleIndex] == run.schedule) {
        site.due[run.scheduleIndex] =
            NextDue(run.schedule, site.lastDue[run.scheduleIndex], now);
      }
      site.state.state = "waiting";
      // The summary starts with the outcome; a run beyond its failure
      // threshold says so first.
      std::string line = LocalIsoTime(now) + " " + site.name + " [" +
                         DescribeSchedule(run.schedule) + "] " +
                         (SiteOutcomeName(run.report) == "failed" ? "failed: " : "") +
                         run.report.SummaryUtf8();
      if (!run.filesError.empty()) line += "; state files: " + run.filesError;
      // Either the run went on with its requests in memory, or something it
      // wrote to its scratch file could not be read back and no report.json
      // was written.
      if (const std::string spill = run.report.SpillError(); !spill.empty()) {
        line += (run.report.SpillLost() ? "; report not written: " : "; report kept in memory: ") +
                spill;
      }
      const std::optional<Clock::time_point> next = NextRun(site);
      // A daemon that is stopping starts no further run.
      if (!site.removed && !Interrupted()) {
        line += next ? "; next run " + LocalIsoTime(*next) : "; no further run";
      }
      Journal(line);
      site.run.reset();
      changed = true;
      if (site.removed) {
        it = sites_.erase(it);
      } else {
        ++it;
      }
    }
    return changed;
  }

  static std::optional<Clock::time_point> NextRun(const Site& site) {
    std::optional<Clock::time_point> next;
    for (const auto& d : site.due) {
      if (d && (!next || *d < *next)) next = d;
    }
    return next;
  }

  void WriteSummary() {
    std::vector<SiteState> states;
    for (auto& [name, site] : sites_) {
      if (site->removed && !site->run) continue;
      SiteState s = site->state;
      s.nextRun = NextRun(*site);
      s.error = site->error;
      if (!site->run) s.state = site->error.empty() ? "waiting" : "error";
      states.push_back(std::move(s));
    }
    std::string error;
    if (!state_.WriteSummary(states, &error)) {
      // Told each time: the operator's view of the sites is out of date.
      Journal(LocalIsoTime(Clock::now()) + " serve: " + error);
    }
  }

  // The memory of ended runs goes back to the system, as watch gives it
  // back after each run; at most once a second, as it walks the whole heap
  // while the other runs go on.
  void ReturnHeapNowAndThen() {
    const auto now = std::chrono::steady_clock::now();
    if (!heapToReturn_ || now - heapReturned_ < std::chrono::seconds(1)) return;
    ReturnFreeHeap();
    heapToReturn_ = false;
    heapReturned_ = now;
  }

  void WaitForWork() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto until = std::chrono::steady_clock::now() + kTick;
    wake_.wait_until(lock, until, [this] { return woken_; });
    woken_ = false;
  }

  const CliOptions& options_;
  StateDirectory state_;
  ServeDesktop& desktop_;
  SitemapTurns sitemapTurns_;
  std::map<std::string, std::unique_ptr<Site>> sites_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool heapToReturn_ = false;
  std::chrono::steady_clock::time_point heapReturned_{};
};

}  // namespace

int ServeCommand(const CliOptions& options) {
  // A thousand threads that wait most of the time need few heaps: with
  // the default (eight per core) the free memory the heaps keep was a
  // third of the daemon's memory.
  LimitThreadHeaps(kThreadHeaps);
  InstallInterruptHandler();
  InstallReloadHandler();
  // Every run of the process pauses on this desktop and shows no box.
  ServeDesktop desktop;
  Daemon daemon(options, desktop);
  return daemon.Serve();
}

}  // namespace cr
