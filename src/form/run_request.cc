// The request every stage of a run makes through the run's port, with the
// run's bounds, its pacing (the time a request took, Retry-After holds) and
// the report to the observer.
#include "form/run_request.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <utility>

#include "form/pacing.h"
#include "http/text/retry_after.h"

namespace cr {

HttpResult FetchThroughPort(const RunContext& context, const HttpRequest& request) {
  if (context.http != nullptr) return context.http->Fetch(request);
  return NewSystemPort(context.codePage)->Fetch(request);
}

namespace {

// The request of every stage; `resultOut` (when not null) gets what the
// observer gets.
// `ownRequest`: the request is the caller's own and is not looked at
// afterwards, so its address moves into the result instead of being copied.
HttpResult FetchAndReport(HttpRequest& request, const RunContext& context, RequestKind kind,
                          int attempt, RequestResult* resultOut, bool ownRequest = false) {
  request.kind = HttpRequest::Kind::kPage;
  RunPacing* pacing = context.pacing;
  if (pacing != nullptr) request.keptSession = pacing->keptSession();
  request.discardBody = kind == RequestKind::kAddress;
  request.maxSeconds = context.maxSeconds;
  request.maxBodyBytes = context.maxBodyBytes;
  request.stop = context.stop;
  Desktop* const desktop = &DesktopOf(context);
  request.processEvents = [desktop] { desktop->ProcessEvents(); };
  const auto start = std::chrono::steady_clock::now();
  HttpResult answer = FetchThroughPort(context, request);
  const Text* url = &request.url;  // moved into *resultOut below when ownRequest
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (context.observer != nullptr) {
    // Every request on the wire is told: a request sent again on a new
    // connection, after the kept one closed without answering, went out
    // more than once.
    for (int i = 0; i < answer.resent; ++i) {
      RequestResult unanswered;
      unanswered.kind = kind;
      unanswered.url = request.url;
      unanswered.message = Text("no answer: the kept connection closed; sent again");
      unanswered.transportFailed = true;
      unanswered.unanswered = true;
      unanswered.resent = i > 0;
      unanswered.attempt = attempt;
      unanswered.userAgent = request.userAgent;
      context.observer->OnRequest(unanswered);
    }
  }
  if (context.observer != nullptr || resultOut != nullptr) {
    RequestResult result;
    result.kind = kind;
    const bool moveUrl = ownRequest && resultOut != nullptr;
    result.url = moveUrl ? std::move(request.url) : request.url;
    result.resent = answer.resent > 0;
    result.status = answer.status;
    result.error = answer.error;
    result.transportFailed = answer.transportFailed();
    result.message = answer.message;
    result.ms = took.count();
    result.attempt = attempt;
    result.userAgent = request.userAgent;
    NoteStoppedRequest(result, context.stop);
    if (context.observer != nullptr) context.observer->OnRequest(result);
    if (resultOut != nullptr) *resultOut = std::move(result);
    if (moveUrl) url = &resultOut->url;
  }
  if (pacing != nullptr) {
    pacing->RecordRequest(static_cast<int>(std::min<long long>(took.count(), INT_MAX)));
    const int hold =
        RetryAfterDelayMs(answer.headers, static_cast<std::int64_t>(std::time(nullptr)));
    if (hold > 0) {
      pacing->HoldNextRequest(hold);
      if (context.observer != nullptr) {
        context.observer->OnRetryAfter(*url, answer.message, hold);
      }
    }
  }
  return answer;
}

}  // namespace

HttpResult FetchForRun(HttpRequest& request, const RunContext& context, RequestKind kind) {
  return FetchAndReport(request, context, kind, 1, nullptr);
}

Text FetchForRun(const Text& url, const RunContext& context, RequestKind kind,
                 const Text& userAgent) {
  // These callers read the text of a response, never its raw bytes (a
  // named sitemap's walk, which does, calls the request form).
  HttpRequest request;
  request.url = url;
  request.userAgent = userAgent;
  return std::move(FetchAndReport(request, context, kind, 1, nullptr).text);
}

RequestResult FetchAddressForRun(Text url, const RunContext& context,
                                 const Text& userAgent, int attempt) {
  HttpRequest request;
  request.url = std::move(url);
  request.userAgent = userAgent;
  RequestResult result;
  FetchAndReport(request, context, RequestKind::kAddress, attempt, &result, true);
  return result;
}

bool IsRetryableFailure(const RequestResult& result) {
  // The operator's stop is no fault a retry could get past.
  if (result.stopped) return false;
  return result.transportFailed || result.status == 0 || result.status >= 500;
}

}  // namespace cr
