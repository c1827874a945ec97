// The run report as the JSON document of --report.
#include <string>

#include "form/json_writer.h"
#include "form/run_report.h"
#include "system/codepage.h"
#include "system/files.h"

namespace cr {

namespace {

// A status of zero or below becomes null, so a reader can tell a missing status from a real code:
// 404 is written as 404, 0 as null.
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
  json.Key("unanswered");
  json.Bool(r.unanswered);
  json.Key("resent");
  json.Bool(r.resent);
  // The key is left out altogether, not written as null, when the caller did not ask for it or the
  // value is empty. A reader of the document has to treat it as optional.
  if (withAgent && !r.userAgent.empty()) {
    json.Key("user_agent");
    json.String(TextToUtf8(r.userAgent));
  }
}

}  // namespace

// Collects the parts that WriteJson hands out, in order, into one string. The sink accepts each
// part by returning true, so it never ends the writing early.
std::string RunReport::ToJson() const {
  std::string document;
  WriteJson([&document](std::string_view part) {
    document.append(part);
    return true;
  });
  return document;
}

// Writes the members in a fixed order into a JsonWriter and hands its bytes to the sink, partly
// during the two long loops and the rest at the end. It returns false when the sink refuses a part
// or when an entry could not be read back. Parts may have gone out by then, so after false the
// caller must not take what the sink received for a whole document.
bool RunReport::WriteJson(const ByteSink& sink) const {
  // A run's thousands of requests go out in parts of about this size, so
  // that many reports written at once (a daemon stopping) are not each
  // held whole.
  constexpr size_t kPart = 64 * 1024;
  // Asked once, so the address entries and the failure entries below follow the same rule about
  // naming user agents.
  const bool namesAgents = NamesUserAgents();
  JsonWriter json;
  json.BeginObject();
  json.Key("outcome");
  // An empty outcome_ means the run is still going. The same test further down makes "finished"
  // null, so the two members agree with each other.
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
  // The request and the summary of what it brought are tested apart. With a request but no summary
  // yet, the object still has its members: addresses 0, accepted false and cut false.
  if (sitemapRequest_) {
    const RequestResult& r = *sitemapRequest_;
    json.BeginObject();
    WriteRequestFields(json, r, /*withScript=*/false);
    json.Key("addresses");
    json.Number(sitemap_ ? sitemap_->addresses : 0);
    json.Key("accepted");
    json.Bool(sitemap_ && sitemap_->accepted);
    json.Key("cut");
    json.Bool(sitemap_ && sitemap_->cut);
    json.Key("reason");
    // The reason is filled only when the run ended for want of a sitemap; with another outcome, or
    // none yet, the key stays and holds null.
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
  // Nothing is drained in this loop or the next one. Their bytes wait in the writer until a later
  // loop reaches kPart or the final drain takes them.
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
    // A negative limit stands for no limit and becomes null, which keeps it apart from a limit of
    // 0, written as 0.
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
    const RequestResult r = AddressRequest(i);
    json.BeginObject();
    WriteRequestFields(json, r, /*withScript=*/false, namesAgents);
    json.Key("failed");
    json.Bool(r.Failed());
    json.Key("attempt");
    json.Number(r.attempt);
    json.Key("retried");
    json.Bool(Retried(i));
    json.EndObject();
    // Checked after a finished entry, so a part may run past kPart by some of one entry: with
    // 65,500 bytes pending, an entry of 300 sends out about 65,800. A refusal by the sink ends the
    // report here, without going through the remaining requests.
    if (json.pending() >= kPart && !json.Drain(sink)) return false;
  }
  json.EndArray();

  json.Key("cache_deletes");
  json.BeginArray();
  for (size_t i = 0; i < cacheDeletes_.size(); ++i) {
    const RequestResult r = CacheDeleteRequest(i);
    json.BeginObject();
    // withAgent keeps its default of false here, so these entries carry no user_agent even when
    // the address entries do.
    WriteRequestFields(json, r, /*withScript=*/true);
    json.Key("failed");
    json.Bool(r.Failed());
    json.EndObject();
    if (json.pending() >= kPart && !json.Drain(sink)) return false;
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
    json.Number(HoldWaitedMs(h));
    json.EndObject();
  }
  json.EndArray();

  // This "failed" is an array, while the key of the same name is a boolean in the request entries
  // and a number in the totals. "addresses" varies in the same way: a number in the sitemap object
  // and the totals, an array at the top level.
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
    // The same condition as in WriteRequestFields, repeated because a failure has its own, shorter
    // set of members.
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
  // Two different counts follow. "addresses" comes from addressCountDone(), while
  // "address_requests" is the number of stored entries and so equals the length of the "addresses"
  // array above.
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
  // A request that could not be read back would be missing from it.
  if (addresses_.lost() || cacheDeletes_.lost()) return false;
  if (addressList_ && addressList_->addresses && addressList_->addresses->readFailed()) {
    return false;
  }
  // Takes whatever is left, however little; a report that never reached kPart goes out here in one
  // part.
  return json.Drain(sink);
}

}  // namespace cr
