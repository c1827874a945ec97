// The dry run's plan.
#include "form/run_plan.h"

#include "form/columns.h"
#include "form/pacing.h"
#include "form/rebuild.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {

namespace {

const char kPageMarker[] = ".html";
constexpr int kLeastPageDelayMs = 300;
constexpr int kLeastColumnDelayMs = 50;
constexpr int kPauseAfterCacheDeleteMs = 100;

}  // namespace

RunPlan PlanRun(Window& window, const RunContext& runContext) {
  RunPlan plan;
  // The sitemap requests keep to the run's pacing (Retry-After, --gentle,
  // keep-alive) as the run's would.
  RunScope scope(window, runContext);
  const RunContext& context = scope.context();
  const RunFields& fields = *context.fields;
  if (context.sitemapUrl.empty() && fields.Site().empty()) {
    ShowMessage(DesktopOf(context), Utf8ToText("请输入您的网址"), kMessageOk);
    plan.outcome = RunOutcome::kNoSiteAddress;
    return plan;
  }
  plan.list = LoadAddressList(window, context, fields.Site(), fields.WholeSite());
  if (plan.list.state == AddressList::State::kStopped) {
    plan.outcome = RunOutcome::kStopped;
    return plan;
  }
  if (plan.list.state == AddressList::State::kNoSitemap) {
    ShowMessage(DesktopOf(context), Utf8ToText("未获取到网址信息，请检查网址是否填写正确"),
                kMessageOk);
    plan.outcome = RunOutcome::kNoSitemap;
    return plan;
  }

  // The fields as the run would read them now.
  const int delay = fields.DelayMs();
  plan.pagePauseMs = delay < kLeastPageDelayMs ? kLeastPageDelayMs : delay;
  plan.columnPauseMs = delay < kLeastColumnDelayMs ? kLeastColumnDelayMs : delay;
  plan.pages = fields.Pages();
  if (fields.OnlyToday()) plan.script = fields.InterfaceUrl();
  const int count = ArraySize(plan.list.addresses);
  for (int i = 1; i <= count; ++i) {
    const Text address = ArrayItem(plan.list.addresses, i);
    if (!plan.script.empty() && FindText(address, kPageMarker) == -1) ++plan.cacheDeletes;
    if (IsColumnAddress(address)) plan.columns.push_back(address);
  }

  const int64_t columns = static_cast<int64_t>(plan.columns.size());
  const int64_t pages = plan.pages > 0 ? plan.pages : 0;
  // Each page is requested once per User-Agent, each with its pause.
  const int64_t agents = static_cast<int64_t>(PageUserAgents(context).size());
  const int64_t n = count * agents;
  plan.minRequests = n + plan.cacheDeletes + (pages > 0 ? columns * agents : 0);
  plan.maxRequests = n + plan.cacheDeletes + columns * 2 * pages * agents;
  // A probe whose first page comes back empty ends without a pause; one
  // whose pages all differ pauses after each, and is made twice.
  plan.minPauseMs = n * plan.pagePauseMs +
                    int64_t{plan.cacheDeletes} * kPauseAfterCacheDeleteMs;
  plan.maxPauseMs = plan.minPauseMs + columns * 2 * pages * agents * plan.columnPauseMs;
  plan.outcome = RunOutcome::kCompleted;
  return plan;
}

}  // namespace cr
