// The rebuild run: one pass over the site's sitemap that requests every
// listed address so the site regenerates its static cache, followed by the
// column crawl (columns.h). Also the sitemap reduction KeepLongLines, the
// click handler of the rebuild button, and a progress observer for front
// ends that show more than the message boxes (the command line).
//
// A run reads its inputs from the window each time it needs them and keeps
// its only flag, "run in progress", in the disabled state of
// 按钮_重建静态缓存. Before every request, and after every page request
// (which processes events), it asks window.IsClosed(); once that is true
// the run makes no further request or pause and drops its remaining steps,
// the button included.
#ifndef CACHE_REBUILDER_REBUILD_REBUILD_H_
#define CACHE_REBUILDER_REBUILD_REBUILD_H_

#include "app/window.h"
#include "text/text.h"

namespace cr {

// How a run ended. The window shows no more than the boxes; the command line
// turns this into its exit status.
enum class RunOutcome {
  kNoSiteAddress,  // 您的网址 empty: "请输入您的网址", nothing else done
  kNoSitemap,      // sitemap unusable: button restored, failure box shown
  kCompleted,      // every address and the column crawl done
  kStopped,        // the window was closed: abandoned before a request
};

// Receives progress of every run. All calls come on the GUI thread, inside
// the run; an observer must not start a run itself.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The run passed the site-address check and is now in progress.
  virtual void OnRunStart() {}
  // Address `index` (1-based) of the `count` listed addresses is next.
  virtual void OnAddress(int index, int count, const Text& url) {}
  // A page request of the run (sitemap, listed address or column page) has
  // returned; `status` is the status text ("200 OK") or the numbered
  // failure message of the request.
  virtual void OnResponse(const Text& url, const Text& status) {}
  // A cache-delete call for `address` is about to be posted to `script`.
  virtual void OnCacheDelete(const Text& script, const Text& address) {}
  // The run ended; not called for kNoSiteAddress (the run never started).
  virtual void OnRunEnd(RunOutcome outcome) {}
};

// Installs the process-wide observer (not owned); nullptr removes it.
// Returns the previous one.
RunObserver* SetRunObserver(RunObserver* observer);
// The installed observer, or nullptr.
RunObserver* CurrentRunObserver();

// One rebuild run over the sitemap chosen by 选择_重建全部. Reports its two
// failures itself by message box ("请输入您的网址",
// "未获取到网址信息，请检查网址是否填写正确"); never shows "重建完毕。".
RunOutcome RebuildOnce(Window& window);

// The lines of `text` (split at CR LF) longer than 5 bytes, in order, joined
// by CR LF, with no leading or trailing separator. Processes pending events
// after every line.
Text KeepLongLines(const Text& text);

// Click on 按钮_重建静态缓存: saves the settings, runs RebuildOnce and then
// shows "重建完毕。" whatever the run's outcome, unless the window was
// closed meanwhile.
RunOutcome OnRebuildButtonClick(Window& window);

// GET of `url` with every optional argument of WinHttpFetch at its default
// (the same request as WinHttpFetch(url)); reports the status to the
// observer and returns the body, empty on failure. Used by every stage of a
// run.
Text FetchForRun(const Text& url);

// True when the run must stop before its next request.
inline bool RunStopped(Window& window) { return window.IsClosed(); }

}  // namespace cr

#endif  // CACHE_REBUILDER_REBUILD_REBUILD_H_
