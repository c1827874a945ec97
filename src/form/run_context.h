// What a run gets from the front end that started it, besides the window:
// the observer of its progress and the command line's politeness choices.
// The context travels with the run through every stage (sitemap, addresses,
// cache-delete calls, column crawl), so two windows, or two tests, each see
// only their own runs.
#ifndef CACHE_REBUILDER_FORM_RUN_CONTEXT_H_
#define CACHE_REBUILDER_FORM_RUN_CONTEXT_H_

#include <cstdint>
#include <vector>

#include "http/winhttp/request_guard.h"
#include "text/text.h"

namespace cr {

class RunPacing;

// How a run ended. The window shows no more than the boxes; the command line
// turns this into its exit status.
enum class RunOutcome {
  kNoSiteAddress,  // 您的网址 empty: "请输入您的网址", nothing else done
  kNoSitemap,      // sitemap unusable: button restored, failure box shown
  kCompleted,      // every address and the column crawl done
  kStopped,        // the window was closed: abandoned before a request
};

// Receives progress of a run. All calls come on the GUI thread, inside the
// run; an observer must not start a run itself.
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
  // The answer to `url` (status text `status`, a 429 or 503) asked with
  // Retry-After that the next request wait `delayMs` (at most 10 minutes).
  virtual void OnRetryAfter(const Text& url, const Text& status, int delayMs) {}
  // The run is holding its next request back for such a delay, `remainingMs`
  // of it still to go. Called when the wait begins and about once a second.
  virtual void OnRetryWait(int remainingMs) {}
  // The run ended; not called for kNoSiteAddress (the run never started).
  virtual void OnRunEnd(RunOutcome outcome) {}
};

struct RunContext {
  RunContext() = default;
  explicit RunContext(RunObserver* runObserver) : observer(runObserver) {}

  RunObserver* observer = nullptr;  // not owned; may be null
  // The most any one request of the run may take, in seconds (below 1:
  // kDefaultRequestSeconds), so that no server can hold a run longer.
  int maxSeconds = kDefaultRequestSeconds;
  // The most bytes kept of a body the run reads (the sitemap, a column
  // page; below 1: kDefaultMaxBodyBytes). The bodies of listed addresses
  // are never kept.
  std::int64_t maxBodyBytes = kDefaultMaxBodyBytes;
  // Set (from a signal handler, say) to end the request in flight within a
  // second; the run then stops as when its window is closed. Not owned;
  // may be null.
  const StopFlag* stop = nullptr;

  // The window leaves the rest as they are: each request on a connection
  // of its own, the designed pauses, the window's own User-Agent.
  //
  // The run's page requests (sitemap, addresses, column pages) reuse their
  // connection to a server, from the run's start to its end.
  bool keepAlive = false;
  // The pause after a page is at least as long as that page's request took.
  bool gentle = false;
  // Each listed address and column page is requested once with each of
  // these User-Agent values, in this order, with the pause after each; the
  // sitemap with the first. Empty: once, with the default request headers.
  std::vector<Text> userAgents;

  // The run's own pacing state (form/pacing.h): set by the stages for the
  // run's duration; front ends leave it null.
  RunPacing* pacing = nullptr;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_CONTEXT_H_
