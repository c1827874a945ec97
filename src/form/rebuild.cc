// The rebuild run over the sitemap, the sitemap reduction and the rebuild
// button's click.
#include "form/rebuild.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "form/cache_delete.h"
#include "form/columns.h"
#include "form/pacing.h"
#include "form/settings.h"
#include "form/sitemap_source.h"
#include "http/text/retry_after.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {

namespace {

const char kLineSeparator[] = "\r\n";
constexpr int kLongestDroppedLine = 5;
constexpr int kLeastPageDelayMs = 300;

const Text& kLineSeparatorText() {
  static const Text separator(kLineSeparator);
  return separator;
}

// The one place the button's "in progress" state changes, so that the flag
// and the caption never disagree.
void SetRunInProgress(Window& window, bool inProgress) {
  window.SetDisabled(Control::按钮_重建静态缓存, inProgress);
  window.SetCaption(Control::按钮_重建静态缓存,
                    Utf8ToText(inProgress ? "重建静态缓存中……" : "重建静态缓存"));
}

RunOutcome EndRun(const RunContext& context, RunOutcome outcome) {
  if (context.observer != nullptr) context.observer->OnRunEnd(outcome);
  return outcome;
}

// A run that stops while its window is still open hands the button back,
// so the window is ready for the next run.
RunOutcome EndStoppedRun(Window& window, const RunContext& context) {
  if (!window.IsClosed()) SetRunInProgress(window, false);
  return EndRun(context, RunOutcome::kStopped);
}

}  // namespace

namespace {

// The request of every stage; `resultOut` (when not null) gets what the
// observer gets.
HttpResult FetchAndReport(HttpRequest& request, const RunContext& context, RequestKind kind,
                          int attempt, RequestResult* resultOut) {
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
  HttpResult answer = PortOf(context).Fetch(request);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (context.observer != nullptr || resultOut != nullptr) {
    RequestResult result;
    result.kind = kind;
    result.url = request.url;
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
  }
  if (pacing != nullptr) {
    pacing->RecordRequest(static_cast<int>(std::min<long long>(took.count(), INT_MAX)));
    const int hold =
        RetryAfterDelayMs(answer.headers, static_cast<std::int64_t>(std::time(nullptr)));
    if (hold > 0) {
      pacing->HoldNextRequest(hold);
      if (context.observer != nullptr) {
        context.observer->OnRetryAfter(request.url, answer.message, hold);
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

RequestResult FetchAddressForRun(const Text& url, const RunContext& context,
                                 const Text& userAgent, int attempt) {
  HttpRequest request;
  request.url = url;
  request.userAgent = userAgent;
  RequestResult result;
  FetchAndReport(request, context, RequestKind::kAddress, attempt, &result);
  return result;
}

bool IsRetryableFailure(const RequestResult& result) {
  // The operator's stop is no fault a retry could get past.
  if (result.stopped) return false;
  return result.transportFailed || result.status == 0 || result.status >= 500;
}

namespace {

// The reduction's one pass over the lines of `text`: `emit(begin, end)` gets
// each run of kept lines that follow each other in the text and are
// separated there by CR LF, in order, when a dropped line, another
// separator or the end closes the run; the caller joins the runs with CR
// LF. `processEvents` is called after every line.
template <typename Emit>
void ForEachKeptRun(const Text& text, const std::function<void()>& processEvents, Emit&& emit) {
  const char* runBegin = nullptr;  // first byte of the open run of kept lines
  const char* runEnd = nullptr;    // just after its last line
  bool runContinues = false;       // the run's last line ended in CR LF
  auto closeRun = [&] {
    if (runBegin == nullptr) return;
    emit(runBegin, runEnd);
    runBegin = nullptr;
  };
  const std::string_view all = text.view();
  const char* const textEnd = all.data() + all.size();
  const char* lineBegin = nullptr;  // set while a line is held over a CR LF
                                    // that does not end it
  auto takeLine = [&](std::string_view line, bool crlf) {
    if (line.size() > static_cast<size_t>(kLongestDroppedLine)) {
      if (runBegin == nullptr || !runContinues) {
        closeRun();
        runBegin = line.data();
      }
      runEnd = line.data() + line.size();
    } else {
      closeRun();
    }
    runContinues = crlf;
    if (processEvents) processEvents();
  };
  ForEachSplit(text, "\n", [&](std::string_view piece) {
    const char* begin = lineBegin != nullptr ? lineBegin : piece.data();
    std::string_view line(begin, static_cast<size_t>(piece.data() + piece.size() - begin));
    lineBegin = nullptr;
    const bool endsAtLf = line.data() + line.size() < textEnd;
    bool crlf = false;
    if (endsAtLf && !line.empty() && line.back() == '\r') {
      // The CR is a character of its own when an even run of high bytes
      // stands before it (lines start at a character).
      size_t high = 0;
      while (high + 1 < line.size() &&
             (static_cast<unsigned char>(line[line.size() - 2 - high]) & 0x80) != 0) {
        ++high;
      }
      if (high % 2 != 0) {
        // The CR is the second byte of a character: a CR LF split never
        // ended the line here, so neither does this one.
        lineBegin = line.data();
        return;
      }
      line.remove_suffix(1);
      crlf = true;
    }
    takeLine(line, crlf);
  });
  if (lineBegin != nullptr) {
    takeLine(std::string_view(lineBegin, static_cast<size_t>(textEnd - lineBegin)), false);
  }
  closeRun();
}

}  // namespace

Text KeepLongLines(const Text& text, const std::function<void()>& processEvents) {
  // None of the lines is copied on its own: each run of kept lines is
  // appended in one piece.
  Text result;
  result.reserve(text.size());
  ForEachKeptRun(text, processEvents, [&](const char* begin, const char* end) {
    if (!result.empty()) result += kLineSeparatorText();
    result.AppendFrom(text, static_cast<size_t>(begin - text.data()),
                      static_cast<size_t>(end - begin));
  });
  return result;
}

Text KeepLongLines(Text&& text, const std::function<void()>& processEvents) {
  // The same reduction inside the text's own storage: each run moves
  // forward over what was dropped before it. Everything the pass has yet to
  // read lies after the run being written, so the writes never disturb it.
  // A line that ended in LF alone gets CR LF in the result, which can make
  // the result longer than what it has passed; from the first run that
  // would overtake its own place on, the result continues in a new text.
  char* const base = text.mutable_data();
  size_t written = 0;
  bool inPlace = true;
  Text moved;
  ForEachKeptRun(text, processEvents, [&](const char* begin, const char* end) {
    const size_t n = static_cast<size_t>(end - begin);
    const size_t separator = (inPlace ? written : moved.size()) != 0 ? 2 : 0;
    if (inPlace && written + separator <= static_cast<size_t>(begin - base)) {
      if (separator != 0) std::memcpy(base + written, kLineSeparator, 2);
      std::memmove(base + written + separator, begin, n);
      written += separator + n;
      return;
    }
    if (inPlace) {
      moved.reserve(text.size() + text.size() / 8);
      moved.AppendFrom(text, 0, written);
      inPlace = false;
    }
    if (separator != 0) moved += kLineSeparatorText();
    moved.AppendFrom(text, static_cast<size_t>(begin - base), n);
  });
  if (!inPlace) return moved;
  text.Truncate(written);
  return std::move(text);
}

namespace {

// A listed address's request that may be made again at the end of the run.
struct PageRetry {
  int index = 0;  // the address's place in the list, 1-based
  Text url;
  Text userAgent;
};

// The retry rounds at the end of a run: each round requests, in order and
// with the pause after each, what failed in the round before. False when
// the run was stopped meanwhile.
bool RetryFailedPages(Window& window, const RunContext& context, int count,
                      std::vector<PageRetry> pending) {
  for (int attempt = 2; attempt <= context.retries + 1 && !pending.empty(); ++attempt) {
    std::vector<PageRetry> stillFailing;
    for (const PageRetry& page : pending) {
      if (RunStopped(window, context)) return false;
      if (context.observer != nullptr) context.observer->OnAddress(page.index, count, page.url);
      if (!ReadyForRequest(window, context)) return false;
      const RequestResult result = FetchAddressForRun(page.url, context, page.userAgent, attempt);
      if (RunStopped(window, context)) return false;
      PauseAfterPage(window, kLeastPageDelayMs, context);
      DesktopOf(context).ProcessEvents();
      if (IsRetryableFailure(result)) stillFailing.push_back(page);
    }
    pending.swap(stillFailing);
  }
  return true;
}

}  // namespace

RunOutcome RebuildOnce(Window& window, const RunContext& runContext) {
  // The run's fields and pacing state (holds, the kept session) live
  // until it ends.
  RunScope scope(window, runContext);
  const RunContext& context = scope.context();
  // A run given its sitemap address does not need the site address.
  if (context.sitemapUrl.empty() && context.fields->Site().empty()) {
    ShowMessage(DesktopOf(context), Utf8ToText("请输入您的网址"), kMessageOk);
    return EndRun(context, RunOutcome::kNoSiteAddress);
  }
  const std::vector<Text> agents = PageUserAgents(context);
  SetRunInProgress(window, true);

  const Text site = context.fields->Site();
  const bool wholeSite = context.fields->WholeSite();
  if (context.observer != nullptr) context.observer->OnRunStart(site, wholeSite);
  AddressList addresses = LoadAddressList(window, context, site, wholeSite);
  if (addresses.state == AddressList::State::kStopped) {
    return EndStoppedRun(window, context);
  }
  if (addresses.state == AddressList::State::kNoSitemap) {
    SetRunInProgress(window, false);
    ShowMessage(DesktopOf(context), Utf8ToText("未获取到网址信息，请检查网址是否填写正确"),
                kMessageOk);
    return EndRun(context, RunOutcome::kNoSitemap);
  }
  if (context.observer != nullptr) context.observer->OnAddressList(addresses.summary);
  // The column crawl walks the same list.
  const TextArray& list = addresses.addresses;

  const int count = ArraySize(list);
  std::vector<PageRetry> retries;
  for (int i = 1; i <= count; ++i) {
    const Text& item = ArrayItem(list, i);
    if (RunStopped(window, context)) return EndStoppedRun(window, context);
    if (context.observer != nullptr) context.observer->OnAddress(i, count, item);
    CacheDeleteStage(window, item, context);
    for (const Text& agent : agents) {
      if (!ReadyForRequest(window, context)) return EndStoppedRun(window, context);
      const RequestResult result = FetchAddressForRun(item, context, agent, 1);
      if (context.retries > 0 && IsRetryableFailure(result)) {
        retries.push_back(PageRetry{i, item, agent});
      }
      // The fetch processes events: a close confirmed meanwhile drops the
      // pause too, so the program ends at once.
      if (RunStopped(window, context)) return EndStoppedRun(window, context);
      PauseAfterPage(window, kLeastPageDelayMs, context);
      DesktopOf(context).ProcessEvents();
    }
  }

  CrawlColumns(window, list, context);
  if (RunStopped(window, context)) return EndStoppedRun(window, context);
  if (!RetryFailedPages(window, context, count, std::move(retries))) {
    return EndStoppedRun(window, context);
  }
  SetRunInProgress(window, false);
  return EndRun(context, RunOutcome::kCompleted);
}

RunOutcome OnRebuildButtonClick(Window& window, const RunContext& context) {
  const SettingsResult saved = SaveSettings(window, SettingsPlaceOf(context));
  if (context.observer != nullptr) {
    if (saved.ok) {
      context.observer->OnSettingsSaved();
    } else {
      context.observer->OnSettingsNotSaved(saved.message);
    }
  }
  RunOutcome outcome = RebuildOnce(window, context);
  if (outcome != RunOutcome::kStopped) {
    ShowMessage(DesktopOf(context), Utf8ToText("重建完毕。"), kMessageOk);
  }
  return outcome;
}

}  // namespace cr
