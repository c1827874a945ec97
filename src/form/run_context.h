// What a run gets from the front end that started it, besides the window:
// the observer of its progress, the command line's politeness choices, and
// where the addresses come from and which of them are kept (--sitemap,
// --exclude, --limit). The context travels with the run through every stage
// (sitemap, addresses, cache-delete calls, column crawl), so two windows, or
// two tests, each see only their own runs.
#ifndef CACHE_REBUILDER_FORM_RUN_CONTEXT_H_
#define CACHE_REBUILDER_FORM_RUN_CONTEXT_H_

#include <string>
#include <vector>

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

// How the run's address list was made, reported once it is ready.
struct AddressListSummary {
  bool namedSitemap = false;  // read from RunContext::sitemapUrl
  int sitemaps = 0;           // sitemap documents fetched
  int listed = 0;             // addresses the sitemap(s) gave
  int skipped = 0;            // entries left out as unusable (empty <loc> ...)
  int excluded = 0;           // dropped by an exclude pattern
  int unmatched = 0;          // dropped because a pattern could not be run on them
  int limited = 0;            // dropped by the limit
  int kept = 0;               // what the run requests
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
  // The address list is ready and the run goes on to request it.
  virtual void OnAddressList(const AddressListSummary& summary) {}
  // What the operator must learn about the sitemap `url`: why it was
  // refused (the run then ends with kNoSitemap), or what of it was left
  // out. `note` is UTF-8.
  virtual void OnSitemapNote(const Text& url, const std::string& note) {}
  // The run ended; not called for kNoSiteAddress (the run never started).
  virtual void OnRunEnd(RunOutcome outcome) {}
};

struct RunContext {
  RunContext() = default;
  explicit RunContext(RunObserver* runObserver) : observer(runObserver) {}

  RunObserver* observer = nullptr;  // not owned; may be null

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

  // The sitemap to read instead of 您的网址 + the mode's file name; it may
  // be a plain-text list, an XML urlset or sitemap index, or either
  // gzip-compressed. Empty: the window's sitemap.
  Text sitemapUrl;
  // An address matching any of these patterns (the regular-expression
  // object's dialect, case-sensitive) is not requested.
  std::vector<Text> excludePatterns;
  // At most this many addresses (after the exclusions) are requested;
  // below 0 there is no limit.
  int limit = -1;

  // The run's own pacing state (form/pacing.h): set by the stages for the
  // run's duration; front ends leave it null.
  RunPacing* pacing = nullptr;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_CONTEXT_H_
