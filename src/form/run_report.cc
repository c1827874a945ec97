// The run report: what is collected from the run's events. The texts made
// from it are in run_report_text.cc, the JSON document in
// run_report_json.cc.
#include "form/run_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "system/codepage.h"
#include "system/files.h"

namespace cr {


const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kSitemap: return "sitemap";
    case RequestKind::kAddress: return "address";
    case RequestKind::kColumnPage: return "column_page";
    case RequestKind::kCacheDelete: return "cache_delete";
  }
  // A value the switch does not name is reported as an address.
  return "address";
}

const char* RunOutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kCompleted: return "completed";
    case RunOutcome::kNoSitemap: return "no_sitemap";
    case RunOutcome::kNoSiteAddress: return "no_site_address";
    case RunOutcome::kStopped: return "stopped";
  }
  return "stopped";
}

// Only the failure threshold and the spill directory outlive a reset; all other members go back to
// their initial values.
void RunReport::Reset() {
  const FailureThreshold threshold = threshold_;
  // Taken out first, because the block below moves the whole object away and would free the
  // directory with the rest.
  std::string spillDirectory = std::move(spillDirectory_);
  {
    // Moved out to be freed: assigning a fresh report would keep the
    // capacity of the last run's texts.
    const RunReport last(std::move(*this));
  }
  *this = RunReport();
  threshold_ = threshold;
  spillDirectory_ = std::move(spillDirectory);
  // The wall clock gives the times to show, the steady clock the durations, so setting the system
  // time during a run does not distort the elapsed time.
  startTime_ = Clock::now();
  steadyStart_ = std::chrono::steady_clock::now();
}

// Reset() has to come first, since it clears the three members set after it.
void RunReport::OnRunStart(const Text& site, bool wholeSite) {
  Reset();
  started_ = true;
  site_ = site;
  wholeSite_ = wholeSite;
}

void RunReport::OnAddress(int index, int count, const Text& url) {
  index_ = index;
  count_ = count;
  currentUrl_ = url;
  addressStart_ = std::chrono::steady_clock::now();
  // Set by the first address only: later calls, an earlier index included, leave the start of the
  // stage where it is.
  if (!addressesStart_) addressesStart_ = addressStart_;
}

// Example: at address 5 of 10, with 8000 ms between the starts of the first and the fifth, each
// took 2000 ms. The six not yet done, the current one among them, make 12000 ms, and 500 ms
// already spent on the current one leave 11500.
std::optional<int64_t> RunReport::EstimatedRemainingMs() const {
  if (!running() || !addressesStart_ || index_ < 2 || count_ < index_) return std::nullopt;
  // The addresses before the current one are done; the current one is
  // counted as half done.
  const int done = index_ - 1;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         addressStart_ - *addressesStart_)
                         .count();
  const auto inCurrent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - addressStart_)
                             .count();
  const double each = static_cast<double>(spent) / done;
  const double left = each * (count_ - done) - static_cast<double>(inCurrent);
  // A current address that takes longer than all the time estimated would give a negative rest;
  // that becomes 0.
  return left > 0 ? static_cast<int64_t>(left) : 0;
}

// Nothing to keep here: the call's result comes through OnRequest as kCacheDelete and carries the
// script with it.
void RunReport::OnCacheDelete(const Text& /*script*/, const Text& /*address*/) {}

// The hold starts open, with waitedMs at its initial -1, until CloseRetryHolds settles it.
void RunReport::OnRetryAfter(const Text& url, const Text& status, int delayMs) {
  RetryAfterHold hold{url, status, delayMs};
  hold.askedAt = std::chrono::steady_clock::now();
  retryHolds_.push_back(hold);
}

void RunReport::OnRetryWait(int remainingMs) {
  // 0 left: the holds were waited out.
  if (remainingMs <= 0) CloseRetryHolds(/*waitedOut=*/true);
}

namespace {

int64_t WaitedSoFar(const RetryAfterHold& h) {
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - h.askedAt)
                          .count();
  // A 2000 ms hold looked at after 2500 ms counts 2000. The clamp needs delayMs to be 0 or more.
  return std::clamp<int64_t>(waited, 0, h.delayMs);
}

}  // namespace

int64_t HoldWaitedMs(const RetryAfterHold& hold) {
  return hold.waitedMs >= 0 ? hold.waitedMs : WaitedSoFar(hold);
}

// Holds already settled are skipped, so the calls from OnRequest, OnRetryWait and OnRunEnd can
// follow one another without changing an earlier figure.
void RunReport::CloseRetryHolds(bool waitedOut) {
  for (RetryAfterHold& h : retryHolds_) {
    if (h.waitedMs < 0) h.waitedMs = waitedOut ? h.delayMs : WaitedSoFar(h);
  }
}

int64_t RunReport::RetryHoldMs() const {
  int64_t total = 0;
  for (const RetryAfterHold& h : retryHolds_) total += HoldWaitedMs(h);
  return total;
}

// The place offered to the map is the size of texts_ before the text is added, so the push_back
// must follow each insertion at once: the third distinct text gets place 2 in both.
uint32_t RunReport::Intern(const Text& text) {
  const auto [it, added] =
      textPlaces_.try_emplace(text.str(), static_cast<uint32_t>(texts_.size()));
  if (added) texts_.push_back(text);
  return it->second;
}

// Unlike Intern, this adds nothing when the text is unknown.
std::optional<uint32_t> RunReport::FindInterned(const Text& text) const {
  const auto it = textPlaces_.find(text.str());
  if (it == textPlaces_.end()) return std::nullopt;
  return it->second;
}

// Depends on index_ and on the last entry of urls_, so a result has to be stored when it arrives,
// before the next OnAddress.
RunReport::StoredRequest RunReport::Store(const RequestResult& result, const Text& other) {
  StoredRequest s;
  const CompactTextList* listed = addressList_ ? addressList_->addresses.get() : nullptr;
  // The bounds are tested before ListedAddress is called, as it needs a place inside the list;
  // index_ is 0 until the first OnAddress.
  if (listed != nullptr && index_ >= 1 && static_cast<size_t>(index_) <= listed->size() &&
      ListedAddress(static_cast<size_t>(index_) - 1) == result.url.view()) {
    // The address being worked on, as the run's list holds it.
    s.url = static_cast<uint32_t>(index_ - 1);
    s.flags = kListed;
  } else if (urls_.empty() || urls_.back() != result.url.view()) {
    s.url = static_cast<uint32_t>(urls_.Append(result.url.view()));
  } else {
    // A cache-delete call and the page request after it name one address.
    s.url = static_cast<uint32_t>(urls_.size() - 1);
  }
  s.message = Intern(result.message);
  s.other = Intern(other);
  s.status = result.status;
  // A negative time becomes 0 and one too long for 32 bits the largest value, instead of wrapping
  // around.
  s.ms = static_cast<uint32_t>(std::clamp<int64_t>(result.ms, 0, UINT32_MAX));
  s.attempt = static_cast<uint16_t>(std::clamp(result.attempt, 0, 0xffff));
  s.error = static_cast<uint8_t>(result.error);
  // Added with |= to keep kListed from above. kFailed is stored so that a later retry can tell
  // whether there is a failure to take back.
  s.flags |= static_cast<uint8_t>((result.transportFailed ? kTransportFailed : 0) |
                                 (result.stopped ? kStopped : 0) |
                                 (result.unanswered ? kUnanswered : 0) |
                                 (result.resent ? kResent : 0) |
                                 (result.Failed() ? kFailed : 0));
  return s;
}

// The reference is to a member that a later call may overwrite, so use it before calling again.
const std::string& RunReport::ListedAddress(size_t index0) {
  const CompactTextList& list = *addressList_->addresses;
  // With 5 items read, index0 4 returns the item at hand (a second User-Agent, say) and index0 5
  // reads one more. An earlier place or a jump beyond kRestartEvery goes to At() instead. The
  // first test also keeps the unsigned subtraction from wrapping.
  if (listedReader_ != nullptr && index0 + 1 >= listedRead_ &&
      index0 + 1 - listedRead_ <= CompactTextList::kRestartEvery) {
    while (listedRead_ < index0 + 1 && listedReader_->Next(&listedItem_)) ++listedRead_;
    if (listedRead_ == index0 + 1) return listedItem_;
    listedReader_.reset();  // the list could not be read further
  }
  // The reader stays where it is, so forward reading can resume after a look back.
  listedLookedUp_ = list.At(index0);
  return listedLookedUp_;
}

std::string RunReport::UrlOf(const StoredRequest& s) const {
  if ((s.flags & kLost) != 0) return std::string();
  return (s.flags & kListed) != 0 ? addressList_->addresses->At(s.url) : urls_.At(s.url);
}

// `kind` must fit the store the request came from, because it decides whether `other` is read as a
// script or a User-Agent.
RequestResult RunReport::Expand(const StoredRequest& s, RequestKind kind) const {
  RequestResult r;
  r.kind = kind;
  r.url = Text(UrlOf(s));
  // The places in a lost request mean nothing, so texts_ must not be indexed with them; only the
  // kind is filled in.
  if ((s.flags & kLost) != 0) return r;
  r.message = texts_[s.message];
  if (kind == RequestKind::kCacheDelete) {
    r.script = texts_[s.other];
  } else {
    r.userAgent = texts_[s.other];
  }
  r.status = s.status;
  r.ms = s.ms;
  r.attempt = s.attempt;
  r.error = static_cast<HttpError>(s.error);
  r.transportFailed = (s.flags & kTransportFailed) != 0;
  r.stopped = (s.flags & kStopped) != 0;
  r.unanswered = (s.flags & kUnanswered) != 0;
  r.resent = (s.flags & kResent) != 0;
  return r;
}

std::vector<RequestResult> RunReport::addresses() const {
  std::vector<RequestResult> all;
  all.reserve(addresses_.size());
  for (size_t i = 0; i < addresses_.size(); ++i) {
    all.push_back(Expand(addresses_.at(i), RequestKind::kAddress));
  }
  return all;
}

std::vector<RequestResult> RunReport::cacheDeletes() const {
  std::vector<RequestResult> all;
  all.reserve(cacheDeletes_.size());
  for (size_t i = 0; i < cacheDeletes_.size(); ++i) {
    all.push_back(Expand(cacheDeletes_.at(i), RequestKind::kCacheDelete));
  }
  return all;
}

void RunReport::OnRequest(const RequestResult& result) {
  // Every request waits for the holds before it: any still open were
  // waited out (by the pause after the page, when it was long enough).
  CloseRetryHolds(/*waitedOut=*/true);
  ++requests_;
  last_ = result;
  // Kept apart from last_, which the next request replaces.
  if (result.stopped) stoppedRequest_ = result;
  switch (result.kind) {
    case RequestKind::kSitemap:
      // The first is the one the run was given; an index's sitemaps follow.
      if (!sitemapRequest_ && !result.unanswered) sitemapRequest_ = result;
      sitemapRequests_.push_back(result);
      currentUrl_ = result.url;
      break;
    case RequestKind::kAddress:
      if (result.unanswered) {
        // On the wire and in the report, but the request sent after it
        // has the address's result: it is neither a retry nor a failure.
        StoredRequest stored = Store(result, result.userAgent);
        stored.flags |= kRetried;
        addresses_.push_back(stored, spillDirectory_);
        ++unansweredCount_;
        break;
      }
      // Example: attempt 1 fails at place 0, giving one failed address and one failure. When
      // attempt 2 answers, place 0 is marked kRetried, the count returns to 0, the failure is
      // removed, and failableCount() is 2 - 1 = 1.
      if (result.attempt > 1) {
        // A retry: the attempt before it no longer counts.
        ++retryCount_;
        // An agent never seen before has no earlier attempt.
        const std::optional<uint32_t> agent = FindInterned(result.userAgent);
        // Searches from the newest request back. The test comes before the decrement, so the
        // unsigned j stops at 0, and without a known agent the loop does not run.
        for (size_t j = addresses_.size(); agent && j-- > 0;) {
          const StoredRequest earlier = addresses_.at(j);
          // Comparing the agent's place first spares decoding the address of requests that cannot
          // match.
          if ((earlier.flags & kRetried) != 0 || earlier.other != *agent ||
              UrlOf(earlier) != result.url.view()) {
            continue;
          }
          // `earlier` is a copy, so the mark has to be set through the store.
          addresses_.AddFlags(j, kRetried);
          if ((earlier.flags & kFailed) != 0) {
            --failedAddresses_;
            failures_.erase(std::remove_if(failures_.begin(), failures_.end(),
                                           [&](const RunFailure& f) {
                                             // Matched by place and not by address, so a failure
                                             // of the same address under another User-Agent stays.
                                             return f.kind == RequestKind::kAddress &&
                                                    f.request == static_cast<int>(j);
                                           }),
                            failures_.end());
          }
          break;
        }
      } else if (index_ > addressesRequested_) {
        // With two User-Agents, the first request at index 3 raises this to 3 and the second
        // leaves it there.
        addressesRequested_ = index_;
      } else if (index_ == 0) {
        ++addressesRequested_;  // fed without OnAddress
      }
      // A retry that fails again is counted again here, after its earlier attempt was taken off
      // above.
      addresses_.push_back(Store(result, result.userAgent), spillDirectory_);
      if (result.Failed()) ++failedAddresses_;
      break;
    case RequestKind::kCacheDelete:
      cacheDeletes_.push_back(Store(result, result.script), spillDirectory_);
      if (result.Failed()) ++failedCacheDeletes_;
      break;
    case RequestKind::kColumnPage:
      ++columnPageRequests_;
      currentUrl_ = result.url;
      break;
  }
  if (result.Failed()) {
    // The request was stored in the switch above, so its place is the last one; the other kinds
    // have none and get -1.
    const int request =
        result.kind == RequestKind::kAddress ? static_cast<int>(addresses_.size()) - 1 : -1;
    failures_.push_back(RunFailure{result.kind, result.url, result.message, result.status, request,
                                   result.userAgent});
  }
}

void RunReport::OnSitemap(const SitemapResult& result) {
  sitemap_ = result;
  // Gives the total before the first OnAddress repeats it.
  count_ = result.addresses;
  // sitemapCut() reads sitemap_, so the result must be assigned before this.
  if (sitemapCut()) {
    RunFailure f;
    f.kind = RequestKind::kSitemap;
    f.url = result.url;
    f.message = Utf8ToText("713 读取数据失败!");
    if (sitemapRequest_) f.status = sitemapRequest_->status;
    failures_.push_back(f);
  }
}

void RunReport::OnAddressList(const AddressListSummary& summary) {
  // The old reader walks the list of the summary replaced below, so it is dropped first. Without a
  // list, no reader is made and Store copies the addresses into urls_.
  listedReader_.reset();
  listedRead_ = 0;
  addressList_ = summary;
  if (summary.addresses != nullptr) {
    listedReader_ = std::make_unique<CompactTextList::Reader>(*summary.addresses);
  }
}

void RunReport::OnSitemapNote(const Text& url, const std::string& note, bool refused) {
  sitemapNotes_.push_back(SitemapNote{url, note, refused});
}

void RunReport::OnColumn(const Text& url, int pages) {
  columns_.push_back(ColumnReport{url, pages});
}

void RunReport::OnRunEnd(RunOutcome outcome) {
  if (!started_) {
    // A run that never started (no site address) still gets its report.
    Reset();
    started_ = true;
  }
  // A hold the run stopped in, or ended before, counts what passed of it.
  CloseRetryHolds(/*waitedOut=*/false);
  // From here running() is false and ElapsedMs() returns the stored figure.
  outcome_ = outcome;
  endTime_ = Clock::now();
  elapsedMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - steadyStart_)
                   .count();
}

int64_t RunReport::ElapsedMs() const {
  // Before any run this is 0, after one the time fixed by OnRunEnd.
  if (outcome_.has_value() || !started_) return elapsedMs_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - steadyStart_)
      .count();
}

int RunReport::columnPages() const {
  int sum = 0;
  for (const ColumnReport& c : columns_) sum += c.pages;
  return sum;
}

}  // namespace cr
