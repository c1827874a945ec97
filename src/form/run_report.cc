// The run report: collection, summaries, the sitemap's reason and the JSON
// document.
#include "form/run_report.h"

#include <algorithm>
#include <cstdio>

#include "form/json_writer.h"
#include "system/codepage.h"
#include "system/files.h"

namespace cr {

namespace {

bool StartsWithIgnoringCase(const Text& text, const char* prefix) {
  return CompareText(TextLeft(text, static_cast<int>(std::string_view(prefix).size())),
                     prefix, /*caseSensitive=*/false) == 0;
}

std::string Seconds(int64_t ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(ms) / 1000.0);
  return buffer;
}

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void WriteStatus(JsonWriter& json, int status) {
  if (status > 0) {
    json.Number(status);
  } else {
    json.Null();
  }
}

// The fields every request of the report has, inside its object: url, the
// script for a cache-delete call, message, status and ms.
void WriteRequestFields(JsonWriter& json, const RequestResult& r, bool withScript,
                        bool withAgent = false) {
  json.Key("url");
  json.String(TextToUtf8(r.url));
  if (withScript) {
    json.Key("script");
    json.String(TextToUtf8(r.script));
  }
  json.Key("message");
  json.String(TextToUtf8(r.message));
  json.Key("status");
  WriteStatus(json, r.status);
  json.Key("ms");
  json.Number(r.ms);
  if (withAgent && !r.userAgent.empty()) {
    json.Key("user_agent");
    json.String(TextToUtf8(r.userAgent));
  }
}

std::string UserAgentSuffix(const Text& userAgent) {
  if (userAgent.empty()) return std::string();
  return "  (User-Agent: " + OneLineUtf8(userAgent) + ")";
}

}  // namespace

const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kSitemap: return "sitemap";
    case RequestKind::kAddress: return "address";
    case RequestKind::kColumnPage: return "column_page";
    case RequestKind::kCacheDelete: return "cache_delete";
  }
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

std::string OneLineUtf8(const Text& text) {
  std::string s = TextToUtf8(text);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) {
      out += '?';
    } else if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // C1 controls reach some terminals as escapes too.
      out += '?';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

void RunReport::Reset() {
  const FailureThreshold threshold = threshold_;
  *this = RunReport();
  threshold_ = threshold;
  startTime_ = Clock::now();
  steadyStart_ = std::chrono::steady_clock::now();
}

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
  if (!addressesStart_) addressesStart_ = addressStart_;
}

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
  return left > 0 ? static_cast<int64_t>(left) : 0;
}

void RunReport::OnCacheDelete(const Text& /*script*/, const Text& /*address*/) {}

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
  return std::clamp<int64_t>(waited, 0, h.delayMs);
}

}  // namespace

void RunReport::CloseRetryHolds(bool waitedOut) {
  for (RetryAfterHold& h : retryHolds_) {
    if (h.waitedMs < 0) h.waitedMs = waitedOut ? h.delayMs : WaitedSoFar(h);
  }
}

int64_t RunReport::RetryHoldMs() const {
  int64_t total = 0;
  for (const RetryAfterHold& h : retryHolds_) total += h.waitedMs >= 0 ? h.waitedMs : WaitedSoFar(h);
  return total;
}

void RunReport::OnRequest(const RequestResult& result) {
  // Every request waits for the holds before it: any still open were
  // waited out (by the pause after the page, when it was long enough).
  CloseRetryHolds(/*waitedOut=*/true);
  ++requests_;
  last_ = result;
  if (result.stopped) stoppedRequest_ = result;
  switch (result.kind) {
    case RequestKind::kSitemap:
      // The first is the one the run was given; an index's sitemaps follow.
      if (!sitemapRequest_) sitemapRequest_ = result;
      sitemapRequests_.push_back(result);
      currentUrl_ = result.url;
      break;
    case RequestKind::kAddress:
      if (result.attempt > 1) {
        // A retry: the attempt before it no longer counts.
        ++retryCount_;
        for (size_t j = addresses_.size(); j-- > 0;) {
          const RequestResult& earlier = addresses_[j];
          if (retried_[j] || earlier.url != result.url || earlier.userAgent != result.userAgent) {
            continue;
          }
          retried_[j] = true;
          if (earlier.Failed()) {
            --failedAddresses_;
            failures_.erase(std::remove_if(failures_.begin(), failures_.end(),
                                           [&](const RunFailure& f) {
                                             return f.kind == RequestKind::kAddress &&
                                                    f.request == static_cast<int>(j);
                                           }),
                            failures_.end());
          }
          break;
        }
      } else if (index_ > addressesRequested_) {
        addressesRequested_ = index_;
      } else if (index_ == 0) {
        ++addressesRequested_;  // fed without OnAddress
      }
      addresses_.push_back(result);
      retried_.push_back(false);
      if (result.Failed()) ++failedAddresses_;
      break;
    case RequestKind::kCacheDelete:
      cacheDeletes_.push_back(result);
      if (result.Failed()) ++failedCacheDeletes_;
      break;
    case RequestKind::kColumnPage:
      ++columnPageRequests_;
      currentUrl_ = result.url;
      break;
  }
  if (result.Failed()) {
    const int request =
        result.kind == RequestKind::kAddress ? static_cast<int>(addresses_.size()) - 1 : -1;
    failures_.push_back(RunFailure{result.kind, result.url, result.message, result.status, request,
                                   result.userAgent});
  }
}

void RunReport::OnSitemap(const SitemapResult& result) {
  sitemap_ = result;
  count_ = result.addresses;
}

void RunReport::OnAddressList(const AddressListSummary& summary) {
  addressList_ = summary;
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
  outcome_ = outcome;
  endTime_ = Clock::now();
  elapsedMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - steadyStart_)
                   .count();
}

int64_t RunReport::ElapsedMs() const {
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

Text RunReport::Summary() const {
  if (!started_) return Text();
  const RunOutcome outcome = outcome_.value_or(RunOutcome::kCompleted);
  if (outcome_ == RunOutcome::kNoSiteAddress) return Utf8ToText("请输入您的网址");
  if (outcome_ == RunOutcome::kNoSitemap) {
    return Utf8ToText("未获取到网址信息：") + SitemapReason();
  }
  std::string s;
  if (!outcome_.has_value()) {
    s = "重建中：";
  } else {
    s = outcome == RunOutcome::kStopped ? "重建已停止：" : "重建完毕：";
  }
  const int done = addressCountDone();
  if (outcome_ == RunOutcome::kCompleted || count_ == 0) {
    s += "地址 " + std::to_string(done) + " 个";
  } else {
    s += "地址 " + std::to_string(done) + " / " + std::to_string(count_) + " 个";
  }
  s += "，失败 " + std::to_string(failedAddresses_) + " 个";
  if (!cacheDeletes_.empty()) {
    s += "；缓存删除 " + std::to_string(cacheDeletes_.size()) + " 次，失败 " +
         std::to_string(failedCacheDeletes_) + " 次";
  }
  s += "；栏目分页 " + std::to_string(columnPages()) + " 页";
  if (!retryHolds_.empty()) {
    s += "；服务器要求暂缓 " + std::to_string(retryHolds_.size()) + " 次，共 " +
         Seconds(RetryHoldMs()) + " 秒";
  }
  s += "；用时 " + Seconds(ElapsedMs()) + " 秒";
  return Utf8ToText(s);
}

std::string RunReport::SummaryUtf8() const {
  if (!started_) return std::string();
  const std::string tail = "; " + Plural(requests_, "request", "requests") + "; " +
                           Seconds(ElapsedMs()) + " s";
  if (outcome_ == RunOutcome::kNoSiteAddress) return "no site address: nothing requested";
  if (outcome_ == RunOutcome::kNoSitemap) {
    return "no sitemap: " + SitemapReasonUtf8() + tail;
  }
  std::string s;
  if (!outcome_.has_value()) {
    s = "running: ";
  } else {
    s = outcome_ == RunOutcome::kStopped ? "stopped: " : "completed: ";
  }
  const int done = addressCountDone();
  if (outcome_ == RunOutcome::kCompleted || count_ == 0) {
    s += Plural(done, "address", "addresses");
  } else {
    s += std::to_string(done) + " of " + Plural(count_, "address", "addresses");
  }
  s += ", " + std::to_string(failedAddresses_) + " failed";
  if (addressList_ && addressList_->kept != addressList_->listed) {
    const AddressListSummary& a = *addressList_;
    s += " (of " + std::to_string(a.listed) + " listed";
    if (a.excluded > 0) s += ", " + std::to_string(a.excluded) + " excluded";
    if (a.unmatched > 0) s += ", " + std::to_string(a.unmatched) + " left out unmatched";
    if (a.limited > 0) s += ", " + std::to_string(a.limited) + " beyond the limit";
    s += ")";
  }
  if (!cacheDeletes_.empty()) {
    s += "; " + Plural(static_cast<int>(cacheDeletes_.size()), "cache-delete call",
                       "cache-delete calls") +
         ", " + std::to_string(failedCacheDeletes_) + " failed";
  }
  s += "; " + Plural(columnPages(), "column page", "column pages");
  if (!retryHolds_.empty()) {
    s += "; " + Plural(static_cast<int>(retryHolds_.size()), "Retry-After hold",
                       "Retry-After holds") +
         ", " + Seconds(RetryHoldMs()) + " s";
  }
  if (retryCount_ > 0) s += "; " + Plural(retryCount_, "retry", "retries");
  if (!threshold_.IsDefault()) {
    s += "; " + Plural(failedCount(), "failure", "failures") +
         (FailuresExceedThreshold() ? " beyond" : " within") + " --max-failures " +
         threshold_.ToString();
  }
  return s + tail;
}

Text RunReport::SitemapReason() const {
  if (outcome_ == RunOutcome::kNoSitemap && sitemap_ && sitemap_->named) {
    return Utf8ToText(SitemapReasonUtf8());
  }
  if (outcome_ != RunOutcome::kNoSitemap || !sitemapRequest_) return Text();
  const RequestResult& r = *sitemapRequest_;
  if (r.transportFailed || r.status >= 400) return r.message;
  return Utf8ToText("其中没有本站的网址");
}

std::string RunReport::SitemapReasonUtf8() const {
  // A named sitemap's refusal was noted with the document it concerns,
  // which is named when it is one the index listed.
  if (outcome_ == RunOutcome::kNoSitemap && sitemap_ && sitemap_->named) {
    for (const SitemapNote& n : sitemapNotes_) {
      if (!n.refused) continue;
      const std::string why = OneLineUtf8(Utf8ToText(n.note));
      return n.url == sitemap_->url ? why : OneLineUtf8(n.url) + ": " + why;
    }
  }
  if (outcome_ != RunOutcome::kNoSitemap || !sitemapRequest_) return std::string();
  const RequestResult& r = *sitemapRequest_;
  if (r.transportFailed || r.status >= 400) return OneLineUtf8(r.message);
  return "no address of the site in it";
}

std::string RunReport::SitemapHintUtf8() const {
  // The hints are about the site address the sitemap's address was made of.
  if (outcome_ != RunOutcome::kNoSitemap || (sitemap_ && sitemap_->named)) return std::string();
  std::vector<std::string> hints;
  const bool http = StartsWithIgnoringCase(site_, "http://");
  const bool https = StartsWithIgnoringCase(site_, "https://");
  if (!http && !https) {
    hints.push_back("the site address has no scheme: write it with http:// or https:// in front");
  }
  if (TextRight(site_, 1) != "/") {
    const std::string tried = sitemapRequest_ ? OneLineUtf8(sitemapRequest_->url) : "";
    hints.push_back("the site address should end with \"/\": the sitemap name was glued onto "
                    "its last part" + (tried.empty() ? std::string() : ", giving " + tried));
  }
  if (https && sitemapRequest_ && sitemapRequest_->status == 0 &&
      sitemapRequest_->error == HttpError::kSend) {
    hints.push_back("a secure site fails this way when its certificate is not trusted "
                    "(self-signed, expired or for another name)");
  }
  std::string out;
  for (const std::string& h : hints) {
    if (!out.empty()) out += '\n';
    out += "hint: " + h;
  }
  return out;
}

bool RunReport::NamesUserAgents() const {
  // One value (or the default) tells no request from another.
  const Text* first = nullptr;
  for (const RequestResult& r : addresses_) {
    if (first == nullptr) {
      first = &r.userAgent;
    } else if (r.userAgent != *first) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> RunReport::FailureLinesUtf8(int listed) const {
  std::vector<std::string> lines;
  const bool namesAgents = NamesUserAgents();
  auto agent = [&](const Text& userAgent) {
    return namesAgents ? UserAgentSuffix(userAgent) : std::string();
  };
  const size_t shown = std::min(failures_.size(), static_cast<size_t>(std::max(0, listed)));
  for (size_t i = 0; i < shown; ++i) {
    const RunFailure& f = failures_[i];
    lines.push_back((f.kind == RequestKind::kCacheDelete ? "failed cache-delete: " : "failed: ") +
                    OneLineUtf8(f.message) + "  " + OneLineUtf8(f.url) +
                    agent(f.userAgent));
  }
  const size_t more = failures_.size() - shown;
  if (more > 0) {
    lines.push_back("and " + std::to_string(more) + (more == 1 ? " more failure" : " more failures"));
  }
  if (stoppedRequest_) {
    const RequestResult& r = *stoppedRequest_;
    lines.push_back(std::string(r.kind == RequestKind::kCacheDelete ? "stopped in flight: cache-delete "
                                                                    : "stopped in flight: ") +
                    OneLineUtf8(r.url) + agent(r.userAgent));
  }
  return lines;
}

std::string RunReport::ToJson() const {
  const bool namesAgents = NamesUserAgents();
  JsonWriter json;
  json.BeginObject();
  json.Key("outcome");
  if (outcome_) {
    json.String(RunOutcomeName(*outcome_));
  } else {
    json.String("running");
  }
  json.Key("site");
  json.String(TextToUtf8(site_));
  json.Key("mode");
  // A run without a site address never read the mode.
  if (outcome_ == RunOutcome::kNoSiteAddress) {
    json.Null();
  } else {
    json.String(wholeSite_ ? "all" : "today");
  }
  json.Key("started");
  json.String(LocalIsoTime(startTime_));
  json.Key("finished");
  if (outcome_) {
    json.String(LocalIsoTime(endTime_));
  } else {
    json.Null();
  }
  json.Key("elapsed_ms");
  json.Number(ElapsedMs());

  json.Key("sitemap");
  if (sitemapRequest_) {
    const RequestResult& r = *sitemapRequest_;
    json.BeginObject();
    WriteRequestFields(json, r, /*withScript=*/false);
    json.Key("addresses");
    json.Number(sitemap_ ? sitemap_->addresses : 0);
    json.Key("accepted");
    json.Bool(sitemap_ && sitemap_->accepted);
    json.Key("reason");
    if (outcome_ == RunOutcome::kNoSitemap) {
      json.String(SitemapReasonUtf8());
    } else {
      json.Null();
    }
    json.EndObject();
  } else {
    json.Null();
  }

  json.Key("sitemaps");
  json.BeginArray();
  for (const RequestResult& r : sitemapRequests_) {
    json.BeginObject();
    WriteRequestFields(json, r, /*withScript=*/false);
    json.EndObject();
  }
  json.EndArray();
  json.Key("sitemap_notes");
  json.BeginArray();
  for (const SitemapNote& n : sitemapNotes_) {
    json.BeginObject();
    json.Key("url");
    json.String(TextToUtf8(n.url));
    json.Key("note");
    json.String(n.note);
    json.Key("refused");
    json.Bool(n.refused);
    json.EndObject();
  }
  json.EndArray();
  json.Key("address_list");
  if (addressList_) {
    const AddressListSummary& a = *addressList_;
    json.BeginObject();
    json.Key("named_sitemap");
    json.Bool(a.namedSitemap);
    json.Key("listed");
    json.Number(a.listed);
    json.Key("left_out_unusable");
    json.Number(a.skipped);
    json.Key("excluded");
    json.Number(a.excluded);
    json.Key("left_out_unmatched");
    json.Number(a.unmatched);
    json.Key("beyond_limit");
    json.Number(a.limited);
    json.Key("kept");
    json.Number(a.kept);
    json.Key("exclude");
    json.BeginArray();
    for (const Text& pattern : a.excludePatterns) json.String(TextToUtf8(pattern));
    json.EndArray();
    json.Key("limit");
    if (a.limit >= 0) {
      json.Number(a.limit);
    } else {
      json.Null();
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("addresses");
  json.BeginArray();
  for (size_t i = 0; i < addresses_.size(); ++i) {
    const RequestResult& r = addresses_[i];
    json.BeginObject();
    WriteRequestFields(json, r, /*withScript=*/false, namesAgents);
    json.Key("failed");
    json.Bool(r.Failed());
    json.Key("attempt");
    json.Number(r.attempt);
    json.Key("retried");
    json.Bool(Retried(i));
    json.EndObject();
  }
  json.EndArray();

  json.Key("cache_deletes");
  json.BeginArray();
  for (const RequestResult& r : cacheDeletes_) {
    json.BeginObject();
    WriteRequestFields(json, r, /*withScript=*/true);
    json.Key("failed");
    json.Bool(r.Failed());
    json.EndObject();
  }
  json.EndArray();

  json.Key("columns");
  json.BeginArray();
  for (const ColumnReport& c : columns_) {
    json.BeginObject();
    json.Key("url");
    json.String(TextToUtf8(c.url));
    json.Key("pages");
    json.Number(c.pages);
    json.EndObject();
  }
  json.EndArray();

  json.Key("retry_after");
  json.BeginArray();
  for (const RetryAfterHold& h : retryHolds_) {
    json.BeginObject();
    json.Key("url");
    json.String(TextToUtf8(h.url));
    json.Key("message");
    json.String(TextToUtf8(h.message));
    json.Key("delay_ms");
    json.Number(h.delayMs);
    json.Key("waited_ms");
    json.Number(h.waitedMs >= 0 ? h.waitedMs : WaitedSoFar(h));
    json.EndObject();
  }
  json.EndArray();

  json.Key("failed");
  json.BeginArray();
  for (const RunFailure& f : failures_) {
    json.BeginObject();
    json.Key("kind");
    json.String(RequestKindName(f.kind));
    json.Key("url");
    json.String(TextToUtf8(f.url));
    json.Key("message");
    json.String(TextToUtf8(f.message));
    json.Key("status");
    WriteStatus(json, f.status);
    if (namesAgents && !f.userAgent.empty()) {
      json.Key("user_agent");
      json.String(TextToUtf8(f.userAgent));
    }
    json.EndObject();
  }
  json.EndArray();

  json.Key("totals");
  json.BeginObject();
  json.Key("addresses");
  json.Number(addressCountDone());
  json.Key("address_requests");
  json.Number(static_cast<int64_t>(addresses_.size()));
  json.Key("failed");
  json.Number(failedCount());
  json.Key("failed_addresses");
  json.Number(failedAddresses_);
  json.Key("requests");
  json.Number(requests_);
  json.Key("cache_deletes");
  json.Number(static_cast<int64_t>(cacheDeletes_.size()));
  json.Key("cache_deletes_failed");
  json.Number(failedCacheDeletes_);
  json.Key("column_pages");
  json.Number(columnPages());
  json.Key("column_page_requests");
  json.Number(columnPageRequests_);
  json.Key("retry_after_holds");
  json.Number(static_cast<int64_t>(retryHolds_.size()));
  json.Key("retry_after_ms");
  json.Number(RetryHoldMs());
  json.Key("retries");
  json.Number(retryCount_);
  json.EndObject();

  json.Key("max_failures");
  json.String(threshold_.ToString());
  json.Key("failures_exceed_threshold");
  json.Bool(FailuresExceedThreshold());

  json.EndObject();
  return json.str();
}

std::string RequestLogLine(const RequestResult& result, RunReport::Clock::time_point when) {
  auto field = [](const Text& text) {
    // OneLineUtf8 turns tabs into "?"; a log field keeps them as spaces.
    std::string s = OneLineUtf8(ReplaceSubtext(text, "\t", " "));
    return s;
  };
  std::string line = LocalIsoTime(when, /*millis=*/true);
  line += '\t';
  line += RequestKindName(result.kind);
  line += '\t';
  line += field(result.message);
  line += '\t';
  line += std::to_string(result.ms);
  line += '\t';
  line += field(result.url);
  if (result.kind == RequestKind::kCacheDelete) {
    line += '\t';
    line += field(result.script);
  }
  return line;
}

}  // namespace cr
