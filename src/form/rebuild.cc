// The rebuild run over the sitemap, the sitemap reduction and the rebuild
// button's click.
#include "form/rebuild.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

#include "form/cache_delete.h"
#include "form/columns.h"
#include "form/pacing.h"
#include "form/settings.h"
#include "form/sitemap_source.h"
#include "http/text/retry_after.h"
#include "http/winhttp/fetch.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {

namespace {

const char kLineSeparator[] = "\r\n";
constexpr int kLongestDroppedLine = 5;
constexpr int kLeastPageDelayMs = 300;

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

}  // namespace

Text FetchForRun(WinHttpFetchArgs& args, const RunContext& context) {
  RunPacing* pacing = context.pacing;
  if (pacing != nullptr) args.keptSession = pacing->keptSession();
  const auto start = std::chrono::steady_clock::now();
  Text body = WinHttpFetch(args);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (context.observer != nullptr) context.observer->OnResponse(args.url, args.messageOut);
  if (pacing != nullptr) {
    pacing->RecordRequest(static_cast<int>(std::min<long long>(took.count(), INT_MAX)));
    const int hold = RetryAfterDelayMs(args.headersOut, static_cast<std::int64_t>(std::time(nullptr)));
    if (hold > 0) {
      pacing->HoldNextRequest(hold);
      if (context.observer != nullptr) {
        context.observer->OnRetryAfter(args.url, args.messageOut, hold);
      }
    }
  }
  return body;
}

Text FetchForRun(const Text& url, const RunContext& context, const Text& userAgent) {
  // The args form with every field at its default makes the same request as
  // WinHttpFetch(url) and lets the observer see the status text. A
  // User-Agent line of the caller's own keeps the default one out.
  WinHttpFetchArgs args;
  args.url = url;
  if (!userAgent.empty()) args.headers = Text("User-Agent: ") + userAgent;
  return FetchForRun(args, context);
}

Text KeepLongLines(const Text& text) {
  // One pass over the lines, none of them copied on its own: kept lines
  // that follow each other in the text are already joined by the
  // separator there, so each run of them is appended in one piece when a
  // dropped line (or the end) closes it.
  Text result;
  result.reserve(text.size());
  const char* runBegin = nullptr;  // first byte of the open run of kept lines
  const char* runEnd = nullptr;    // just after its last line
  auto closeRun = [&] {
    if (runBegin == nullptr) return;
    if (!result.empty()) result += kLineSeparator;
    result.Append(std::string_view(runBegin, static_cast<size_t>(runEnd - runBegin)));
    runBegin = nullptr;
  };
  ForEachSplit(text, kLineSeparator, [&](std::string_view line) {
    if (line.size() > static_cast<size_t>(kLongestDroppedLine)) {
      if (runBegin == nullptr) runBegin = line.data();
      runEnd = line.data() + line.size();
    } else {
      closeRun();
    }
    ProcessEvents();
  });
  closeRun();
  return result;
}

RunOutcome RebuildOnce(Window& window, const RunContext& runContext) {
  // A run given its sitemap address does not need the site address.
  if (runContext.sitemapUrl.empty() && window.GetControlText(Control::您的网址).empty()) {
    ShowMessage(Utf8ToText("请输入您的网址"), kMessageOk);
    return RunOutcome::kNoSiteAddress;
  }
  // The run's pacing state (holds, the kept session) lives until it ends.
  RunScope scope(runContext);
  const RunContext& context = scope.context();
  const std::vector<Text> agents = PageUserAgents(context);
  SetRunInProgress(window, true);
  if (context.observer != nullptr) context.observer->OnRunStart();

  AddressList addresses = LoadAddressList(window, context);
  if (addresses.state == AddressList::State::kStopped) {
    return EndRun(context, RunOutcome::kStopped);
  }
  if (addresses.state == AddressList::State::kNoSitemap) {
    SetRunInProgress(window, false);
    ShowMessage(Utf8ToText("未获取到网址信息，请检查网址是否填写正确"), kMessageOk);
    return EndRun(context, RunOutcome::kNoSitemap);
  }
  if (context.observer != nullptr) context.observer->OnAddressList(addresses.summary);
  const TextArray& list = addresses.addresses;
  const Text& reduced = addresses.reduced;

  const int count = ArraySize(list);
  for (int i = 1; i <= count; ++i) {
    const Text& item = ArrayItem(list, i);
    if (RunStopped(window)) return EndRun(context, RunOutcome::kStopped);
    if (context.observer != nullptr) context.observer->OnAddress(i, count, item);
    CacheDeleteStage(window, item, context);
    for (const Text& agent : agents) {
      if (!ReadyForRequest(window, context)) return EndRun(context, RunOutcome::kStopped);
      FetchForRun(item, context, agent);
      // The fetch processes events: a close confirmed meanwhile drops the
      // pause too, so the program ends at once.
      if (RunStopped(window)) return EndRun(context, RunOutcome::kStopped);
      PauseAfterPage(window, kLeastPageDelayMs, context);
      ProcessEvents();
    }
  }

  CrawlColumns(window, reduced, context);
  if (RunStopped(window)) return EndRun(context, RunOutcome::kStopped);
  SetRunInProgress(window, false);
  return EndRun(context, RunOutcome::kCompleted);
}

RunOutcome OnRebuildButtonClick(Window& window, const RunContext& context) {
  SaveSettings(window);
  RunOutcome outcome = RebuildOnce(window, context);
  if (outcome != RunOutcome::kStopped) {
    ShowMessage(Utf8ToText("重建完毕。"), kMessageOk);
  }
  return outcome;
}

}  // namespace cr
