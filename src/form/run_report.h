// The report of one run, collected from the run's events and shared by the
// three front ends: the sitemap tried and what became of it, every listed
// address and every cache-delete call with its result, every column with
// the pages it found, start and end, and the outcome. From it come the
// one-line summaries (Chinese for the window, English for the command
// line), the list of failures, the reason a sitemap was refused and the
// JSON document of `--report`.
//
// What counts as failed: a listed address or a cache-delete call whose
// request got no complete response (a numbered failure) or an HTTP status
// of 400 or above. A column page that gets an error page is how a column
// ends and is not a failure.
#ifndef CACHE_REBUILDER_FORM_RUN_REPORT_H_
#define CACHE_REBUILDER_FORM_RUN_REPORT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "form/compact_list.h"
#include "form/failure_threshold.h"
#include "form/run_context.h"
#include "system/files.h"
#include "text/text.h"

namespace cr {

struct ColumnReport {
  Text url;       // the column address as listed ("http://x/news/")
  int pages = 0;  // distinct pages its last walk found
};

// An answer that asked with Retry-After for the next request to wait.
struct RetryAfterHold {
  Text url;      // the address that was answered
  Text message;  // its status text ("503 Service Unavailable")
  int delayMs = 0;  // the wait it asked for, at most 10 minutes
  // How much of it the run waited: all of it when the next request went
  // after it, else the time from the answer until the run stopped or
  // ended. Below 0 while the hold is still open.
  int64_t waitedMs = -1;
  std::chrono::steady_clock::time_point askedAt{};
};

// How much of `hold` the run has waited: its waitedMs once closed, else the
// time since it was asked for (at most its delay).
int64_t HoldWaitedMs(const RetryAfterHold& hold);

struct SitemapNote {
  Text url;          // the sitemap document
  std::string note;  // UTF-8
  bool refused = false;  // the reason the run's sitemap was refused
};

struct RunFailure {
  RequestKind kind = RequestKind::kAddress;  // kAddress, kCacheDelete, or
                                             // kSitemap for one cut short
  Text url;      // the listed address
  Text message;  // status text or failure message
  int status = 0;
  // For kAddress the request's place in addresses(), so that a retry that
  // answers takes the failure back.
  int request = -1;
  Text userAgent;  // as RequestResult::userAgent
};

// The names the report and the log use for kinds and outcomes.
const char* RequestKindName(RequestKind kind);  // "sitemap", "address",
                                                // "column_page", "cache_delete"
const char* RunOutcomeName(RunOutcome outcome);  // "completed", "no_sitemap",
                                                 // "no_site_address", "stopped"

class RunReport : public RunObserver {
 public:
  using Clock = std::chrono::system_clock;

  // Each run starts a fresh report (OnRunStart, or OnRunEnd of a run that
  // never started); the last run's report stays until the next one.
  void OnRunStart(const Text& site, bool wholeSite) override;
  void OnAddress(int index, int count, const Text& url) override;
  void OnCacheDelete(const Text& script, const Text& address) override;
  void OnRequest(const RequestResult& result) override;
  void OnSitemap(const SitemapResult& result) override;
  void OnColumn(const Text& url, int pages) override;
  void OnRetryAfter(const Text& url, const Text& status, int delayMs) override;
  void OnRetryWait(int remainingMs) override;
  void OnAddressList(const AddressListSummary& summary) override;
  void OnSitemapNote(const Text& url, const std::string& note, bool refused) override;
  void OnRunEnd(RunOutcome outcome) override;

  // --- what was collected ---
  bool started() const { return started_; }    // a run has begun
  bool running() const { return started_ && !outcome_.has_value(); }
  // The outcome once the run has ended.
  std::optional<RunOutcome> outcome() const { return outcome_; }
  const Text& site() const { return site_; }
  bool wholeSite() const { return wholeSite_; }
  Clock::time_point startTime() const { return startTime_; }
  Clock::time_point endTime() const { return endTime_; }
  // Milliseconds from the start to the end, or to now while running.
  int64_t ElapsedMs() const;

  // The sitemap request, once made, and what the run made of it.
  const std::optional<RequestResult>& sitemapRequest() const { return sitemapRequest_; }
  const std::optional<SitemapResult>& sitemap() const { return sitemap_; }
  // Every sitemap request in order: one for the site's own sitemap, one
  // per document for a named sitemap and the sitemaps its indexes list.
  const std::vector<RequestResult>& sitemapRequests() const { return sitemapRequests_; }
  // What was noted about them: a refusal, entries left out.
  const std::vector<SitemapNote>& sitemapNotes() const { return sitemapNotes_; }
  // How the list was filtered, once the run went on to request it.
  const std::optional<AddressListSummary>& addressList() const { return addressList_; }

  // Every request of a listed address, retries included, in order. A run
  // of many addresses keeps them compactly (a few dozen bytes each), so
  // these make copies: AddressRequest for one, addresses() for all.
  size_t addressRequestCount() const { return addresses_.size(); }
  RequestResult AddressRequest(size_t request) const {
    return Expand(addresses_.at(request), RequestKind::kAddress);
  }
  std::vector<RequestResult> addresses() const;
  // True for a request of addresses() that was made again later: only the
  // last attempt counts.
  bool Retried(size_t request) const {
    return request < addresses_.size() && (addresses_.at(request).flags & kRetried) != 0;
  }
  int retryCount() const { return retryCount_; }  // requests with attempt > 1
  // The cache-delete calls in order, kept and copied as the addresses are.
  size_t cacheDeleteCount() const { return cacheDeletes_.size(); }
  RequestResult CacheDeleteRequest(size_t call) const {
    return Expand(cacheDeletes_.at(call), RequestKind::kCacheDelete);
  }
  std::vector<RequestResult> cacheDeletes() const;
  const std::vector<ColumnReport>& columns() const { return columns_; }
  // Failed addresses and cache-delete calls in the order they happened.
  const std::vector<RunFailure>& failures() const { return failures_; }
  // The Retry-After holds the server asked for, in order, and the time the
  // run spent waiting on them (a hold still being waited out counts up to
  // now): a run stopped during a ten-minute hold counts what it waited.
  const std::vector<RetryAfterHold>& retryHolds() const { return retryHolds_; }
  int64_t RetryHoldMs() const;
  // The request the run's stop ended, if one was in flight.
  const std::optional<RequestResult>& stoppedRequest() const { return stoppedRequest_; }

  // While the run requests its addresses: an estimate of the milliseconds
  // still to go until the last address is done, from the average time the
  // addresses done so far took each (requests, pauses and holds
  // included). Empty before the first address is done and outside that
  // stage; the column crawl after it is not counted.
  std::optional<int64_t> EstimatedRemainingMs() const;

  // During a run: the listed address being worked on (1-based) of how many,
  // its url, and the last request's result (null before the first).
  int currentIndex() const { return index_; }
  int addressCount() const { return count_; }
  const Text& currentUrl() const { return currentUrl_; }
  const RequestResult* lastResult() const { return last_ ? &*last_ : nullptr; }

  // --- counts ---
  // Listed addresses requested so far (each counts once, however many
  // User-Agents it was requested with).
  int addressCountDone() const { return addressesRequested_; }
  int failedAddresses() const { return failedAddresses_; }
  int failedCacheDeletes() const { return failedCacheDeletes_; }
  // The site's own sitemap broke off and the run went on with what arrived.
  bool sitemapCut() const { return sitemap_ && sitemap_->accepted && sitemap_->cut; }
  // Failed addresses and cache-delete calls, and a sitemap cut short.
  int failedCount() const {
    return failedAddresses_ + failedCacheDeletes_ + (sitemapCut() ? 1 : 0);
  }
  // What could fail: the last attempts of the address requests, the
  // cache-delete calls, and the site's sitemap when it was cut short.
  int64_t failableCount() const {
    return static_cast<int64_t>(addresses_.size()) - retryCount_ - unansweredCount_ +
           static_cast<int64_t>(cacheDeletes_.size()) + (sitemapCut() ? 1 : 0);
  }

  // Where the requests of a long run go once more than a few hundred are
  // kept: a scratch file in `directory`, read back when the JSON document
  // is made, so that the report of a run that lasts hours holds a fixed
  // amount of memory (a daemon keeps many at once). Empty (the default):
  // every request stays in memory. Kept across runs; set it before a run.
  void SetSpillDirectory(const std::string& directory) { spillDirectory_ = directory; }
  // Why the run's requests stayed in memory although a directory was set
  // (the scratch file could not be made or written), or, with SpillLost,
  // what could not be read back; else empty.
  std::string SpillError() const;
  // True when something written to a scratch file could not be read back:
  // the run's report.json is then not written.
  bool SpillLost() const;
  // Addresses the report holds a copy of: those of requests that were not
  // for the listed address being worked on (which it refers to instead).
  size_t copiedAddressCount() const { return urls_.size(); }
  // Bytes the requests of addresses() and cacheDeletes() hold in memory,
  // for measuring.
  size_t RequestMemoryBytes() const {
    return addresses_.memoryBytes() + cacheDeletes_.memoryBytes();
  }

  // How many failures the run may have (--max-failures); kept across runs.
  void SetFailureThreshold(const FailureThreshold& threshold) { threshold_ = threshold; }
  const FailureThreshold& failureThreshold() const { return threshold_; }
  // True when the failures are beyond the threshold: the run failed.
  bool FailuresExceedThreshold() const {
    return threshold_.ExceededBy(failedCount(), failableCount());
  }
  int columnPages() const;          // sum of the columns' pages
  int columnPageRequests() const { return columnPageRequests_; }
  int requests() const { return requests_; }  // every request, of every kind

  // --- texts ---
  // One line for the window's status bar, in Chinese (code page 936):
  // "重建完毕：地址 7 个，失败 3 个；缓存删除 2 次，失败 1 次；栏目分页 8 页；用时 12.3 秒",
  // with "；服务器要求暂缓 1 次，共 2.0 秒" before the time when a server
  // asked to hold off (Retry-After).
  Text Summary() const;
  // The same for stderr, in English (UTF-8):
  // "completed: 7 addresses, 3 failed; 2 cache-delete calls, 1 failed;
  //  8 column pages; 33 requests; 12.3 s", with "; 1 Retry-After hold,
  //  2.0 s" after the column pages when there were any.
  std::string SummaryUtf8() const;
  // Why the sitemap was refused (outcome kNoSitemap): the failure message,
  // the HTTP status text, or that it lists no address of the site.
  // Chinese (Text) and English (UTF-8) forms; empty when it was not refused.
  Text SitemapReason() const;
  std::string SitemapReasonUtf8() const;
  // A hint about the site address behind a refused sitemap (UTF-8): a
  // missing trailing "/", a missing scheme, an untrusted certificate.
  // Empty when there is nothing to suggest.
  std::string SitemapHintUtf8() const;

  // One line per failure (UTF-8, no newline), the first `listed` of them,
  // then "and N more failures" when there were more:
  // "failed: 404 Not Found  http://x/a.php",
  // "failed cache-delete: 500 Internal Server Error  http://x/b/",
  // "failed sitemap (cut short): 713 读取数据失败!  http://x/sitemap.txt"; with
  // several User-Agents each line ends with "  (User-Agent: VALUE)". A
  // request the run's stop ended follows as
  // "stopped in flight: http://x/c.php"; it is no failure.
  std::vector<std::string> FailureLinesUtf8(int listed) const;

  // The report as a JSON document (UTF-8, ending in a newline); see the
  // README for its fields.
  std::string ToJson() const;
  // The same handed to `sink` in parts as it is made; false when the sink
  // failed (the rest is not made then).
  bool WriteJson(const ByteSink& sink) const;

 private:
  // A request of a listed address or a cache-delete call as the report
  // keeps it: its texts are places in urls_ and texts_, the run's many
  // "200 OK" one text.
  struct StoredRequest {
    uint32_t url = 0;      // in urls_
    uint32_t message = 0;  // in texts_
    uint32_t other = 0;    // in texts_: the User-Agent, or a call's script
    int32_t status = 0;
    uint32_t ms = 0;       // the request's time, at most 49 days
    uint16_t attempt = 1;  // at most 101 (--retries 100)
    uint8_t error = 0;     // HttpError
    uint8_t flags = 0;     // k* below
  };
  static constexpr uint8_t kTransportFailed = 1;
  static constexpr uint8_t kStopped = 2;
  static constexpr uint8_t kUnanswered = 4;
  static constexpr uint8_t kResent = 8;
  static constexpr uint8_t kFailed = 16;
  static constexpr uint8_t kRetried = 32;  // addresses only
  static constexpr uint8_t kListed = 64;   // url is a place in the run's list
  static constexpr uint8_t kLost = 128;    // could not be read back from the scratch file

  // The stored requests of one kind in order: the latest in memory, the
  // ones before them, past a bound, in a scratch file when a directory is
  // given. A failure to make or write the file keeps them all in memory; a
  // failure to read one back gives it as kLost and is remembered.
  class RequestStore {
   public:
    static constexpr size_t kBlock = 128;  // requests written or read at once

    size_t size() const { return spilled_ + tail_.size(); }
    bool empty() const { return size() == 0; }
    void push_back(const StoredRequest& stored, const std::string& spillDirectory);
    StoredRequest at(size_t i) const;
    // Sets `flags` on the request at `i` as well.
    void AddFlags(size_t i, uint8_t flags);
    // True when two requests differ in `other`.
    bool othersDiffer() const { return othersDiffer_; }
    bool lost() const { return lost_; }
    const std::string& spillError() const { return spillError_; }
    size_t memoryBytes() const {
      return (tail_.capacity() + block_.capacity()) * sizeof(StoredRequest);
    }

   private:
    void Spill(const std::string& spillDirectory);

    std::vector<StoredRequest> tail_;  // requests spilled_ ... size() - 1
    size_t spilled_ = 0;               // a multiple of kBlock
    std::unique_ptr<ScratchFile> file_;
    std::string spillError_;
    uint32_t firstOther_ = 0;
    bool othersDiffer_ = false;
    // The block of the file read last, for reading the requests in order.
    mutable std::vector<StoredRequest> block_;
    mutable size_t blockStart_ = 0;
    mutable bool lost_ = false;
  };

  StoredRequest Store(const RequestResult& result, const Text& other);
  // The listed address at `index0` (< the list's size).
  const std::string& ListedAddress(size_t index0);
  std::string UrlOf(const StoredRequest& stored) const;
  RequestResult Expand(const StoredRequest& stored, RequestKind kind) const;
  uint32_t Intern(const Text& text);
  // The place of `text` in texts_, if it is there.
  std::optional<uint32_t> FindInterned(const Text& text) const;

  void Reset();
  // The run's sitemap was refused with a reason noted for it.
  bool SitemapRefusedByNote() const;
  // True when the addresses were requested with more than one User-Agent
  // value: the failure lines and the JSON then name each request's value.
  bool NamesUserAgents() const;
  // Settles the waited time of every hold still open: all of it when it
  // was waited out, else what has passed of it.
  void CloseRetryHolds(bool waitedOut);

  bool started_ = false;
  std::optional<RunOutcome> outcome_;
  Text site_;
  bool wholeSite_ = false;
  Clock::time_point startTime_{};
  Clock::time_point endTime_{};
  std::chrono::steady_clock::time_point steadyStart_{};
  int64_t elapsedMs_ = 0;
  std::optional<RequestResult> sitemapRequest_;
  std::optional<SitemapResult> sitemap_;
  std::vector<RequestResult> sitemapRequests_;
  std::vector<SitemapNote> sitemapNotes_;
  std::optional<AddressListSummary> addressList_;
  // The addresses are worked through in list order, so the list is read
  // forward beside them (one item decoded a request); listedRead_ items
  // have been read, the last into listedItem_. An earlier address (a retry
  // round) is looked up into listedLookedUp_.
  std::unique_ptr<CompactTextList::Reader> listedReader_;
  size_t listedRead_ = 0;
  std::string listedItem_;
  std::string listedLookedUp_;
  // The addresses of the stored requests that are not the run's listed
  // address of the moment (a call and the page after it share one), and
  // the other texts, each once. The listed ones are places in the list of
  // addressList_.
  CompactTextList urls_;
  std::vector<Text> texts_;
  std::unordered_map<std::string, uint32_t> textPlaces_;
  std::string spillDirectory_;
  RequestStore addresses_;
  int retryCount_ = 0;
  FailureThreshold threshold_;
  RequestStore cacheDeletes_;
  std::vector<ColumnReport> columns_;
  std::vector<RunFailure> failures_;
  std::vector<RetryAfterHold> retryHolds_;
  int failedAddresses_ = 0;
  int failedCacheDeletes_ = 0;
  int columnPageRequests_ = 0;
  int unansweredCount_ = 0;  // address requests sent again on a new connection
  int requests_ = 0;
  int index_ = 0;
  int addressesRequested_ = 0;
  int count_ = 0;
  Text currentUrl_;
  std::optional<RequestResult> last_;
  std::optional<RequestResult> stoppedRequest_;
  // When the address stage began (the first OnAddress) and when the
  // current address began, for the estimate.
  std::optional<std::chrono::steady_clock::time_point> addressesStart_;
  std::chrono::steady_clock::time_point addressStart_{};
};

// One line of the request log (UTF-8, no newline): local time with
// milliseconds, kind, message, ms, address, separated by tabs; a
// cache-delete line ends with the script address as a sixth field. Tabs
// inside the texts become spaces and other control characters "?", so
// every field stays on its line.
std::string RequestLogLine(const RequestResult& result, RunReport::Clock::time_point when);

// `text` (code page 936) as UTF-8 that is safe to print on one line:
// control characters become "?".
std::string OneLineUtf8(const Text& text);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_REPORT_H_
