// The sitemap reduction in the window: KeepLongLines over a 1,000,000-line
// sitemap (about 60 MB) with the Qt window's desktop installed, so that
// every line's ProcessEvents goes to the window's event pacing, against the
// same reduction with a desktop whose ProcessEvents does nothing. Both sides
// reduce the same text in the same process with the same heap; their
// repetitions are interleaved (the order flips every round) and each side's
// median and spread are printed with the ratio of the medians; the goal is
// at most 2.
//
// While the window side runs, a second thread posts a key press to one of
// the window's edit boxes every few milliseconds, as input arriving from
// outside; the time from posting to the edit box receiving it is the input
// latency, printed as median, 99th percentile and maximum (goal: under
// 50 ms). The same is measured during a 2-second pause of the run.
//
// An extra row shows the reduction with a dispatch on every line (no
// pacing), for scale.
//
//   window_bench [--rounds=N]   (default 11; runs offscreen unless
//                                QT_QPA_PLATFORM is set)
#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/qt_window.h"
#include "form/rebuild.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 1000000;

// The mix of text_bench's sitemap: article addresses (some with GBK path
// segments), column addresses, a few blank and short lines.
cr::Text BuildSitemap() {
  const std::string special = cr::Utf8ToText("专题").str();
  const std::string news = cr::Utf8ToText("新闻").str();
  std::string out;
  out.reserve(64u * kLines);
  char line[160];
  unsigned seed = 12345;
  for (int i = 0; i < kLines; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned pick = (seed >> 16) % 100;
    const int id = 100000 + static_cast<int>((seed >> 4) % 900000);
    const int month = 1 + i % 12;
    int n;
    if (pick < 3) {
      n = 0;
    } else if (pick < 6) {
      n = std::snprintf(line, sizeof line, "p%d", i % 100);
    } else if (pick < 16) {
      n = std::snprintf(line, sizeof line, "https://www.example-site.cn/%s/2026/%02d/%s-%d.html",
                        special.c_str(), month, news.c_str(), id);
    } else if (pick < 26) {
      n = std::snprintf(line, sizeof line, "https://www.example-site.cn/column/list-%d/",
                        id % 500);
    } else {
      n = std::snprintf(line, sizeof line,
                        "https://www.example-site.cn/news/2026/%02d/article-%d.html", month, id);
    }
    out.append(line, static_cast<size_t>(n));
    out += "\r\n";
  }
  return cr::Text(std::move(out));
}

// The peer: the run without a window, events cost nothing.
class NoEventsDesktop : public cr::Desktop {
 public:
  void SleepMs(int) override {}
  void ProcessEvents() override {}
  int ShowMessage(const cr::Text&, int, const cr::Text&, bool) override { return 0; }
  cr::Text ProgramDirectory() override { return cr::Text("."); }
};

// For scale only: a dispatch on every call, as without pacing.
class EveryCallDesktop : public NoEventsDesktop {
 public:
  void ProcessEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
};

// Posts key presses (alternately a letter and Backspace, so the field stays
// short) to `target` from its own thread; the edit box's event filter notes
// when each arrives. The sequence number travels in the native scan code.
class InputProbe : public QObject {
 public:
  // The keyboard device the presses name is made here, on the GUI thread
  // (Qt makes it on first use, as a child of the application object).
  explicit InputProbe(QLineEdit* target)
      : target_(target), keyboard_(QInputDevice::primaryKeyboard()) {
    target_->installEventFilter(this);
  }
  ~InputProbe() override { Stop(); }

  void Start() {
    Stop();
    running_ = true;
    poster_ = std::thread([this] {
      unsigned seed = 7;
      while (running_) {
        const unsigned seq = next_++;
        {
          std::lock_guard<std::mutex> lock(mu_);
          posted_.resize(seq + 1);
          posted_[seq] = Clock::now();
        }
        const bool letter = (seq % 2) == 0;
        auto* press = new QKeyEvent(QEvent::KeyPress, letter ? Qt::Key_A : Qt::Key_Backspace,
                                    Qt::NoModifier, seq, 0, 0, letter ? "a" : "", false, 1,
                                    keyboard_);
        QCoreApplication::postEvent(target_, press);
        // 3 to 10 ms apart, so the posts do not fall into step with the
        // window's pacing.
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + (seed >> 8) % 7000));
      }
    });
  }

  // Stops posting, waits for the posted presses to arrive, and returns the
  // latencies in milliseconds (sorted) since the last Start.
  std::vector<double> Stop() {
    if (!poster_.joinable()) return {};
    running_ = false;
    poster_.join();
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (received_ < next_ && Clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::vector<double> out;
    out.swap(latencies_);
    lost_ += next_ - received_;
    next_ = 0;
    received_ = 0;
    posted_.clear();
    std::sort(out.begin(), out.end());
    return out;
  }
  unsigned lost() const { return lost_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == target_ && event->type() == QEvent::KeyPress) {
      const unsigned seq = static_cast<QKeyEvent*>(event)->nativeScanCode();
      std::lock_guard<std::mutex> lock(mu_);
      if (seq < posted_.size()) {
        latencies_.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - posted_[seq]).count());
        ++received_;
      }
    }
    return false;
  }

 private:
  QLineEdit* target_;
  const QInputDevice* keyboard_;
  std::thread poster_;
  std::atomic<bool> running_{false};
  std::atomic<unsigned> next_{0};
  std::atomic<unsigned> received_{0};
  unsigned lost_ = 0;
  std::mutex mu_;
  std::vector<Clock::time_point> posted_;
  std::vector<double> latencies_;
};

struct Stats {
  double median, low, high;  // spread: minimum and maximum
};

Stats Summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p * (sorted.size() - 1) + 0.5));
  return sorted[i];
}

double TimeReduction(cr::Desktop& desktop, const cr::Text& sitemap, size_t* kept) {
  const auto start = Clock::now();
  cr::Text result = cr::KeepLongLines(sitemap, [&desktop] { desktop.ProcessEvents(); });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  *kept = result.size();
  return ms;
}

void PrintLatency(const char* what, const std::vector<double>& l) {
  if (l.empty()) {
    std::printf("%-44s no input arrived\n", what);
    return;
  }
  std::printf("%-44s %zu presses: median %.2f ms, p99 %.2f ms, max %.2f ms\n", what, l.size(),
              Percentile(l, 0.5), Percentile(l, 0.99), l.back());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  cr::UseChineseFont();

  cr::QtWindow window;
  cr::QtDesktop windowDesktop(&window);
  window.show();
  QCoreApplication::processEvents();
  auto* edit = qobject_cast<QLineEdit*>(window.Widget(cr::Control::编辑_分页));
  InputProbe probe(edit);
  NoEventsDesktop noEvents;
  EveryCallDesktop everyCall;

  const cr::Text sitemap = BuildSitemap();
  std::printf("window_bench: KeepLongLines over %d lines (%.1f MB), %d interleaved rounds\n",
              kLines, sitemap.size() / 1e6, rounds);

  // One reduction of each beforehand, so that neither side faults in the
  // heap for the other.
  size_t keptWindow = 0, keptPeer = 0, keptEvery = 0;
  TimeReduction(noEvents, sitemap, &keptPeer);
  TimeReduction(windowDesktop, sitemap, &keptWindow);
  if (keptWindow != keptPeer) {
    std::fprintf(stderr, "the two sides kept different texts\n");
    return 1;
  }

  std::vector<double> windowMs, peerMs, everyMs;
  std::vector<double> reductionLatency;
  for (int r = 0; r < rounds; ++r) {
    auto windowSide = [&] {
      probe.Start();
      windowMs.push_back(TimeReduction(windowDesktop, sitemap, &keptWindow));
      const std::vector<double> l = probe.Stop();
      reductionLatency.insert(reductionLatency.end(), l.begin(), l.end());
    };
    auto peerSide = [&] { peerMs.push_back(TimeReduction(noEvents, sitemap, &keptPeer)); };
    if (r % 2 == 0) {
      windowSide();
      peerSide();
    } else {
      peerSide();
      windowSide();
    }
    everyMs.push_back(TimeReduction(everyCall, sitemap, &keptEvery));
  }
  std::sort(reductionLatency.begin(), reductionLatency.end());

  // Input during a pause of the run.
  probe.Start();
  windowDesktop.SleepMs(2000);
  const std::vector<double> pauseLatency = probe.Stop();

  const Stats w = Summarize(windowMs), p = Summarize(peerMs), e = Summarize(everyMs);
  std::printf("%-44s median %8.1f ms  (min %.1f, max %.1f)\n",
              "window (events paced, input arriving)", w.median, w.low, w.high);
  std::printf("%-44s median %8.1f ms  (min %.1f, max %.1f)\n", "peer: same without events",
              p.median, p.low, p.high);
  std::printf("%-44s median %8.1f ms  (min %.1f, max %.1f)\n",
              "extra: a dispatch on every line (no pacing)", e.median, e.low, e.high);
  std::printf("ratio window / without events: %.2f  (goal <= 2.00)\n", w.median / p.median);
  std::printf("ratio every-line dispatch / without events: %.2f\n", e.median / p.median);
  PrintLatency("input latency during the reductions:", reductionLatency);
  PrintLatency("input latency during a 2 s pause:", pauseLatency);
  if (probe.lost() > 0) std::printf("input presses not delivered: %u\n", probe.lost());
  return 0;
}
