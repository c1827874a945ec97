// The rebuild run over the sitemap and the rebuild button's click.
#include "form/rebuild.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "form/cache_delete.h"
#include "form/compact_list.h"
#include "form/columns.h"
#include "form/pacing.h"
#include "form/settings.h"
#include "form/sitemap_source.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {

namespace {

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

// A run that stops while its window is still open hands the button back,
// so the window is ready for the next run.
RunOutcome EndStoppedRun(Window& window, const RunContext& context) {
  if (!window.IsClosed()) SetRunInProgress(window, false);
  return EndRun(context, RunOutcome::kStopped);
}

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
  // The list is kept for the column crawl, which walks it again, and for
  // the report. A run lasts hours and a daemon holds many at once, so it
  // is kept compactly and the sitemap's own copy goes now.
  auto kept = std::make_shared<CompactTextList>();
  kept->AppendAll(addresses.addresses);
  // Moved out to be freed: assigning an empty list would keep the bytes'
  // capacity.
  { const TextArray freed = std::move(addresses.addresses); }
  if (!context.scratchDirectory.empty()) {
    // A list that cannot go to its file stays here; the observer hears why.
    kept->MoveToScratchFile(context.scratchDirectory, &addresses.summary.scratchError);
  }
  const CompactTextList& list = *kept;
  addresses.summary.addresses = std::move(kept);
  if (context.observer != nullptr) context.observer->OnAddressList(addresses.summary);

  const int count = static_cast<int>(list.size());
  std::vector<PageRetry> retries;
  CompactTextList::Reader reader(list);
  std::string line;
  for (int i = 1; i <= count; ++i) {
    // Only a list in a scratch file can fail to be read; the run cannot
    // go on without its addresses.
    if (!reader.Next(&line)) return EndStoppedRun(window, context);
    Text item(line);
    if (RunStopped(window, context)) return EndStoppedRun(window, context);
    if (context.observer != nullptr) context.observer->OnAddress(i, count, item);
    CacheDeleteStage(window, item, context);
    for (size_t a = 0; a < agents.size(); ++a) {
      const Text& agent = agents[a];
      if (!ReadyForRequest(window, context)) return EndStoppedRun(window, context);
      // The last request of the address takes it over; the result holds it.
      const bool last = a + 1 == agents.size();
      const RequestResult result =
          FetchAddressForRun(last ? std::move(item) : Text(item), context, agent, 1);
      if (context.retries > 0 && IsRetryableFailure(result)) {
        retries.push_back(PageRetry{i, result.url, agent});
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
