// What a run gets from the front end that started it, besides the window:
// the observer of its progress, the command line's politeness choices, and
// where the addresses come from and which of them are kept (--sitemap,
// --exclude, --limit). The context travels with the run through every stage
// (sitemap, addresses, cache-delete calls, column crawl), so two windows, or
// two tests, each see only their own runs.
#ifndef CACHE_REBUILDER_FORM_RUN_CONTEXT_H_
#define CACHE_REBUILDER_FORM_RUN_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "form/compact_list.h"
#include "form/run_fields.h"
#include "http/port.h"
#include "http/winhttp/request_guard.h"
#include "system/codepage.h"
#include "system/desktop.h"
#include "text/text.h"

namespace cr {

class RequestHold;
class RunPacing;

// How a run ended. The window shows no more than the boxes; the command line
// turns this into its exit status.
enum class RunOutcome {
  kNoSiteAddress,  // 您的网址 empty: "请输入您的网址", nothing else done
  kNoSitemap,      // sitemap unusable: button restored, failure box shown
  kCompleted,      // every address and the column crawl done
  kStopped,        // the window was closed, or the run was asked to stop:
                   // abandoned before a request
};

// Which stage of a run made a request.
enum class RequestKind {
  kSitemap,      // the sitemap download
  kAddress,      // a listed address
  kColumnPage,   // a numbered page of a column
  kCacheDelete,  // a POST to the cache-delete script
};

// What one request of a run came back with.
struct RequestResult {
  RequestKind kind = RequestKind::kAddress;
  // The address requested; for a cache-delete call the listed address whose
  // cached copy the script was asked to drop.
  Text url;
  // The cache-delete script's address; empty for the other kinds.
  Text script;
  // The status text ("200 OK") or the failure message ("712 服务器未响应!").
  Text message;
  // The HTTP status number; 0 when no response arrived.
  int status = 0;
  // True when the request ended in a failure of its own (no response, a
  // broken body) rather than with a status the server chose.
  bool transportFailed = false;
  // Which failure that was; kNone when a complete response came.
  HttpError error = HttpError::kNone;
  // True when the run's stop (Ctrl-C, a signal, a stop control) ended the
  // request before its response was complete: `message` is then
  // kStoppedMessage, and the request says nothing about the server.
  bool stopped = false;
  int64_t ms = 0;  // from just before the request to its result
  // For a listed address: 1 for its first request, 2 for the first
  // retry (RunContext::retries) and so on; and the User-Agent value it was
  // requested with (empty: the default one).
  int attempt = 1;
  Text userAgent;
  // The request went out on a kept connection that the server closed
  // without answering, and was sent again at once on a new one: the
  // request after it, which is `resent`, has the result. No failure.
  bool unanswered = false;
  // A request sent again after an `unanswered` one.
  bool resent = false;

  // A listed address or a cache-delete call fails when it got no complete
  // response or a status of 400 or above; one the run's stop ended is no
  // failure. Sitemap and column page requests never count: the sitemap has
  // its own outcome, and an error page is how a column ends.
  bool Failed() const {
    if (unanswered) return false;
    if (kind != RequestKind::kAddress && kind != RequestKind::kCacheDelete) return false;
    if (stopped) return false;
    return transportFailed || status == 0 || status >= 400;
  }
};

// The message of a request that the run's stop ended.
inline constexpr char kStoppedMessage[] = "stopped";

// Marks `result` as ended by the stop when it got no complete response
// while `stop` was set: the failure message the transfer gave ("712
// 服务器未响应!" and the like) would blame the server for the operator's
// interrupt.
inline void NoteStoppedRequest(RequestResult& result, const StopFlag* stop) {
  if (stop == nullptr || !stop->load() || !result.transportFailed) return;
  result.stopped = true;
  result.message = Text(kStoppedMessage);
}

// What the run made of its sitemap download.
struct SitemapResult {
  Text url;           // the sitemap address requested
  Text site;          // the site address the list was checked against
  int addresses = 0;  // the items of the reduced list
  bool accepted = false;  // false: the run ends with kNoSitemap
  // Read from RunContext::sitemapUrl (--sitemap): `site` is then empty,
  // `addresses` counts what all its sitemap documents listed, and a
  // refusal's reason came with OnSitemapNote.
  bool named = false;
  // The site's own sitemap broke off (713: the size cap, the deadline or a
  // reset): the run requests what arrived, and the cut counts as a failure.
  bool cut = false;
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
  std::vector<Text> excludePatterns;  // as the context gave them
  int limit = -1;                     // as the context gave it; below 0 none
  // The list itself as the run keeps it, for an observer that records its
  // addresses (the report refers to them instead of copying each). Set by
  // the rebuild run; it outlives the run for as long as it is held.
  std::shared_ptr<const CompactTextList> addresses;
  // Why the list stayed in memory although RunContext::scratchDirectory
  // was set; empty otherwise.
  std::string scratchError;
};

// Receives progress of a run. All calls come on the GUI thread, inside the
// run; an observer must not start a run itself. A run's calls come in this
// order: OnRunStart; OnRequest (the sitemap; for a named sitemap, one per
// sitemap document, with OnSitemapNote where one was refused or left
// something out), OnSitemap, OnAddressList when the list is usable; per address
// OnAddress, then for its cache-delete call OnCacheDelete and OnRequest,
// then OnRequest for the page (once per User-Agent); OnRequest per column
// page and OnColumn per column; OnRunEnd. A run that stops early skips
// what it did not reach.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The run passed the site-address check and is now in progress:
  // `site` is the site address, `wholeSite` the mode (选择_重建全部).
  virtual void OnRunStart(const Text& /*site*/, bool /*wholeSite*/) {}
  // Address `index` (1-based) of the `count` listed addresses is next.
  virtual void OnAddress(int /*index*/, int /*count*/, const Text& /*url*/) {}
  // A cache-delete call for `address` is about to be posted to `script`.
  virtual void OnCacheDelete(const Text& /*script*/, const Text& /*address*/) {}
  // The answer to `url` (status text `status`, a 429 or 503) asked with
  // Retry-After that the next request wait `delayMs` (at most 10 minutes).
  virtual void OnRetryAfter(const Text& /*url*/, const Text& /*status*/, int /*delayMs*/) {}
  // The run is holding its next request back for such a delay, `remainingMs`
  // of it still to go. Called when the wait begins and about once a second,
  // and with 0 when it has been waited out (a stop that cuts it short ends
  // the run instead).
  virtual void OnRetryWait(int /*remainingMs*/) {}
  // A request of the run has returned.
  virtual void OnRequest(const RequestResult& /*result*/) {}
  // The sitemap has been reduced to its list and checked.
  virtual void OnSitemap(const SitemapResult& /*result*/) {}
  // The address list is ready and the run goes on to request it.
  virtual void OnAddressList(const AddressListSummary& /*summary*/) {}
  // What the operator must learn about the sitemap `url`: why it was
  // refused (`refused`; the run then ends with kNoSitemap), or what of it
  // was left out. `note` is UTF-8.
  virtual void OnSitemapNote(const Text& /*url*/, const std::string& /*note*/, bool /*refused*/) {}
  // The crawl of column `url` is done; `pages` is how many distinct pages
  // its last walk found (0 when page 1 did not answer with a page).
  virtual void OnColumn(const Text& /*url*/, int /*pages*/) {}
  // The run ended. For kNoSiteAddress it comes alone, after the box: the
  // run never started.
  virtual void OnRunEnd(RunOutcome /*outcome*/) {}
  // The rebuild button's click could not save the four fields (the run goes
  // ahead with them as they are); `message` is one UTF-8 line naming the
  // file and the reason. Called before the run starts.
  virtual void OnSettingsNotSaved(const std::string& /*message*/) {}
  // The rebuild button's click saved the four fields.
  virtual void OnSettingsSaved() {}
};

// Passes every event to each of its observers in the order they were added.
class RunObservers : public RunObserver {
 public:
  void Add(RunObserver* observer) {
    if (observer != nullptr) observers_.push_back(observer);
  }
  void OnRunStart(const Text& site, bool wholeSite) override {
    for (RunObserver* o : observers_) o->OnRunStart(site, wholeSite);
  }
  void OnAddress(int index, int count, const Text& url) override {
    for (RunObserver* o : observers_) o->OnAddress(index, count, url);
  }
  void OnCacheDelete(const Text& script, const Text& address) override {
    for (RunObserver* o : observers_) o->OnCacheDelete(script, address);
  }
  void OnRequest(const RequestResult& result) override {
    for (RunObserver* o : observers_) o->OnRequest(result);
  }
  void OnSitemap(const SitemapResult& result) override {
    for (RunObserver* o : observers_) o->OnSitemap(result);
  }
  void OnAddressList(const AddressListSummary& summary) override {
    for (RunObserver* o : observers_) o->OnAddressList(summary);
  }
  void OnSitemapNote(const Text& url, const std::string& note, bool refused) override {
    for (RunObserver* o : observers_) o->OnSitemapNote(url, note, refused);
  }
  void OnColumn(const Text& url, int pages) override {
    for (RunObserver* o : observers_) o->OnColumn(url, pages);
  }
  void OnRetryAfter(const Text& url, const Text& status, int delayMs) override {
    for (RunObserver* o : observers_) o->OnRetryAfter(url, status, delayMs);
  }
  void OnRetryWait(int remainingMs) override {
    for (RunObserver* o : observers_) o->OnRetryWait(remainingMs);
  }
  void OnRunEnd(RunOutcome outcome) override {
    for (RunObserver* o : observers_) o->OnRunEnd(outcome);
  }
  void OnSettingsNotSaved(const std::string& message) override {
    for (RunObserver* o : observers_) o->OnSettingsNotSaved(message);
  }
  void OnSettingsSaved() override {
    for (RunObserver* o : observers_) o->OnSettingsSaved();
  }

 private:
  std::vector<RunObserver*> observers_;  // not owned
};

struct RunContext;
Desktop& DesktopOf(const RunContext& context);

struct RunContext {
  RunContext() = default;
  explicit RunContext(RunObserver* runObserver) : observer(runObserver) {}

  RunObserver* observer = nullptr;  // not owned; may be null
  // The code page of the program's Text, as the front end's main chose it:
  // how the run's patterns, its sitemap text and the pages it reads convert.
  unsigned codePage = kCodePageGbk;
  // The form's fields the run reads (not owned). Null: the window's own
  // controls, read each time a field is needed.
  const RunFields* fields = nullptr;
  // Where the run's requests go (not owned). Null: each run makes a port of
  // its own over the system's request layers (NewSystemPort), for codePage.
  HttpPort* http = nullptr;
  // The window's services: the run's pauses, event processing and boxes
  // (not owned). Null: the console desktop.
  Desktop* desktop = nullptr;
  // The settings file the rebuild button saves to; empty: the default file
  // for the desktop's program directory (form/settings.h).
  Text settingsFile;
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
  // Set (by the window's stop control) to end the run before its next
  // request: the request in flight finishes, what follows is dropped, and
  // the rebuild button is restored. Not owned; may be null.
  const StopFlag* stopAfterRequest = nullptr;

  // The window leaves the rest as they are: each request on a connection
  // of its own, the designed pauses, the window's own User-Agent.
  //
  // The run's page requests (sitemap, addresses, column pages) reuse their
  // connection to a server, from the run's start to its end; so do its
  // cache-delete calls, on a connection of their own.
  bool keepAlive = false;
  // The pause after a page is at least as long as that page's request took.
  bool gentle = false;
  // Each listed address and column page is requested once with each of
  // these User-Agent values, in this order, with the pause after each; the
  // sitemap with the first. Empty: once, with the default request headers.
  std::vector<Text> userAgents;

  // Where a Retry-After hold is kept (form/pacing.h; not owned): the
  // window's handlers give every run they start the same one. Null: each
  // run keeps its own.
  RequestHold* hold = nullptr;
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
  // A listed address whose request failed without a response or with a
  // status of 500 or above is requested again at the end of the run, at
  // most this many more times, with the pause after each.
  int retries = 0;
  // A directory where the run may keep its address list in a scratch file
  // (read back a little at a time) rather than in memory, for a process
  // that holds many long runs at once. Empty: in memory.
  std::string scratchDirectory;

  // The run's own pacing state (form/pacing.h): set by the stages for the
  // run's duration; front ends leave it null.
  RunPacing* pacing = nullptr;
};

// The desktop the context names, or the console one.
inline Desktop& DesktopOf(const RunContext& context) {
  return context.desktop != nullptr ? *context.desktop : ConsoleDesktop();
}

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_CONTEXT_H_
