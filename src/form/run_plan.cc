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
  if (runContext.sitemapUrl.empty() && window.GetControlText(Control::您的网址).empty()) {
    ShowMessage(Utf8ToText("请输入您的网址"), kMessageOk);
    plan.outcome = RunOutcome::kNoSiteAddress;
    return plan;
  }
  // The sitemap requests keep to the run's pacing (Retry-After, --gentle,
  // keep-alive) as the run's would.
  RunScope scope(runContext);
  const RunContext& context = scope.context();
  plan.list = LoadAddressList(window, context, window.GetControlText(Control::您的网址),
                              window.IsChecked(Control::选择_重建全部));
  if (plan.list.state == AddressList::State::kStopped) {
    plan.outcome = RunOutcome::kStopped;
    return plan;
  }
  if (plan.list.state == AddressList::State::kNoSitemap) {
    ShowMessage(Utf8ToText("未获取到网址信息，请检查网址是否填写正确"), kMessageOk);
    plan.outcome = RunOutcome::kNoSitemap;
    return plan;
  }

  // The fields as the run would read them now.
  const int delay = TextToInt(window.GetControlText(Control::编辑_延时));
  plan.pagePauseMs = delay < kLeastPageDelayMs ? kLeastPageDelayMs : delay;
  plan.columnPauseMs = delay < kLeastColumnDelayMs ? kLeastColumnDelayMs : delay;
  plan.pages = TextToInt(window.GetControlText(Control::编辑_分页));
  if (window.IsChecked(Control::选择_仅重建当日)) {
    plan.script = window.GetControlText(Control::接口地址);
  }
  const int64_t count = ArraySize(plan.list.addresses);
  if (!plan.script.empty()) {
    for (const Text& address : plan.list.addresses.items()) {
      if (FindText(address, kPageMarker) == -1) ++plan.cacheDeletes;
    }
  }
  ForEachSplit(plan.list.reduced, "\r\n", [&](std::string_view line) {
    Text address(line);
    if (IsColumnAddress(address)) plan.columns.push_back(std::move(address));
  });

  const int64_t columns = static_cast<int64_t>(plan.columns.size());
  const int64_t pages = plan.pages > 0 ? plan.pages : 0;
  plan.minRequests = count + plan.cacheDeletes + (pages > 0 ? columns : 0);
  plan.maxRequests = count + plan.cacheDeletes + columns * 2 * pages;
  // A probe whose first page comes back empty ends without a pause; one
  // whose pages all differ pauses after each, and is made twice.
  plan.minPauseMs = count * plan.pagePauseMs +
                    int64_t{plan.cacheDeletes} * kPauseAfterCacheDeleteMs;
  plan.maxPauseMs = plan.minPauseMs + columns * 2 * pages * plan.columnPauseMs;
  plan.outcome = RunOutcome::kCompleted;
  return plan;
}

}  // namespace cr
