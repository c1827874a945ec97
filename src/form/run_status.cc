// The status bar's texts and the last run's failures, from the run's
// report.
#include "form/run_status.h"

#include <cstdio>
#include <string>

#include "system/codepage.h"

namespace cr {

namespace {

// The dot lies outside ASCII and these bytes are UTF-8, so each use passes through U() before it
// joins a Text in code page 936.
const char kSeparator[] = "  ·  ";

Text U(const char* utf8) { return Utf8ToText(utf8); }

// ASCII digits and a minus sign are the same bytes in UTF-8 and in code page 936, so no conversion
// is needed here.
Text Number(long long n) { return Text(std::to_string(n)); }

}  // namespace

std::string DurationClockText(std::int64_t ms) {
  // Adding 999 before the division rounds up: 1 ms counts as 1 second, and 61001 ms as 62 seconds,
  // shown as "1:02".
  const std::int64_t seconds = ms <= 0 ? 0 : (ms + 999) / 1000;
  // The operators run left to right, so minutes are the whole minutes reduced to those within the
  // hour. 3725 seconds give h = 1, m = 62 % 60 = 2 and s = 5, shown as "1:02:05".
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  char buffer[48];
  if (h > 0) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(m),
                  static_cast<long long>(s));
  }
  return buffer;
}

Text LocalClockText(std::time_t when, std::time_t now) {
  // Both start zeroed because localtime returns null for a time it cannot convert; the struct then
  // still holds values that strftime can format.
  std::tm whenTm{}, nowTm{};
  // Only the GUI thread formats times; each result is copied at once.
  if (const std::tm* t = std::localtime(&now)) nowTm = *t;
  if (const std::tm* t = std::localtime(&when)) whenTm = *t;
  char buffer[32];
  // The year has to match as well, since tm_yday starts again at 0 every January 1.
  const bool sameDay = whenTm.tm_year == nowTm.tm_year && whenTm.tm_yday == nowTm.tm_yday;
  std::strftime(buffer, sizeof buffer, sameDay ? "%H:%M:%S" : "%m-%d %H:%M:%S", &whenTm);
  return Text(buffer);
}

RunStatus::RunStatus(std::function<void()> changed) : changed_(std::move(changed)) {}

// The event handlers call this last, once the report and the fields hold the new state, because
// the listener may ask for Line() from inside the call.
void RunStatus::Changed() {
  if (changed_) changed_();
}

// The note outlives runs: only another settings result replaces it. As `result.note` counts only
// while loading, a successful save falls through to the last branch and also clears what an
// earlier load left.
void RunStatus::NoteSettings(const SettingsResult& result, bool loading) {
  if (!result.ok) {
    settingsNote_ = U(loading ? "设置文件读取失败：" : "设置未保存：") + Utf8ToText(result.message);
  } else if (loading && !result.note.empty()) {
    // Read, but none of the fields was in it.
    settingsNote_ = U("设置文件：") + Utf8ToText(result.note);
  } else {
    settingsNote_ = Text();
  }
  Changed();
}

void RunStatus::NoteStopRequested() {
  // Takes the report's state instead of plain true, so a stop request made while no run is in
  // progress does not raise the flag.
  stopping_ = report_.running();
  Changed();
}

void RunStatus::OnSettingsNotSaved(const std::string& message) {
  NoteSettings(SettingsResult{false, message}, /*loading=*/false);
}

void RunStatus::OnSettingsSaved() { NoteSettings(SettingsResult{true, {}}, false); }

void RunStatus::OnRunStart(const Text& site, bool wholeSite) {
  report_.OnRunStart(site, wholeSite);
  // What belongs to a single request or a single run is reset here. The settings note stays, and
  // so do the last failures, which the window can still list while the new run goes on.
  cacheDeleteFor_ = Text();
  retryWaitMs_ = 0;
  stopping_ = false;
  Changed();
}

void RunStatus::OnAddress(int index, int count, const Text& url) {
  report_.OnAddress(index, count, url);
  Changed();
}

void RunStatus::OnCacheDelete(const Text& script, const Text& address) {
  report_.OnCacheDelete(script, address);
  // Line() shows this address in place of the current one until the next result, or the end of the
  // run, clears it.
  cacheDeleteFor_ = address;
  Changed();
}

void RunStatus::OnRetryAfter(const Text& url, const Text& status, int delayMs) {
  // The report lists the hold and sums it in the summary the bar shows
  // after the run.
  report_.OnRetryAfter(url, status, delayMs);
  Changed();
}

void RunStatus::OnRetryWait(int remainingMs) {
  report_.OnRetryWait(remainingMs);
  // Each call overwrites the time left, and Line() mentions the hold only while it is above 0.
  retryWaitMs_ = remainingMs;
  Changed();
}

void RunStatus::OnRequest(const RequestResult& result) {
  report_.OnRequest(result);
  // A result means that the call or hold before it is over, so both marks go down together.
  cacheDeleteFor_ = Text();
  retryWaitMs_ = 0;
  Changed();
}

void RunStatus::OnSitemap(const SitemapResult& result) {
  report_.OnSitemap(result);
  Changed();
}

void RunStatus::OnColumn(const Text& url, int pages) {
  report_.OnColumn(url, pages);
  Changed();
}

void RunStatus::OnRunEnd(RunOutcome outcome) {
  report_.OnRunEnd(outcome);
  stopping_ = false;
  // Copied out after the report has closed the run. Failures() and FailureListText() serve this
  // copy, so a later run filling the report does not disturb a list on show.
  lastFailures_ = report_.failures();
  cacheDeleteFor_ = Text();
  retryWaitMs_ = 0;
  Changed();
}

// One main text is chosen from the report's state, in this order: not started, ended, sitemap
// (index 0), column page, listed address. Up to four optional parts follow it: a hold, a stop
// request, the settings note and the next run.
Text RunStatus::Line(std::optional<std::time_t> nextRun) const {
  const RunReport& r = report_;
  const RequestResult* last = r.lastResult();
  Text line;
  if (!r.started()) {
    line = U("就绪");
  } else if (!r.running()) {
    line = r.Summary();
    // The reason alone does not say which address was tried.
    if (r.outcome() == RunOutcome::kNoSitemap && r.sitemapRequest()) {
      line += U("（") + r.sitemapRequest()->url + U("）");
    }
  } else if (r.currentIndex() == 0) {
    // The sitemap: being fetched, then reduced (a long one takes a while).
    line = last == nullptr ? U("正在获取网站地图……")
                           : U("网站地图：") + last->message + U("，正在整理网址……");
  } else if (last != nullptr && last->kind == RequestKind::kColumnPage) {
    // The kind of the last result selects this branch, so the bar returns to the address count
    // once a result of another kind arrives.
    line = U("栏目分页 ") + Number(r.columnPageRequests()) + U(kSeparator) + U("最近结果：") +
           last->message + U(kSeparator) + last->url;
  } else {
    line = Number(r.currentIndex()) + Text(" / ") + Number(r.addressCount());
    // Right after the count, where a long address cannot push it off the
    // bar.
    if (const std::optional<std::int64_t> left = r.EstimatedRemainingMs()) {
      line += U(kSeparator) + U("预计还需 ") + Text(DurationClockText(*left));
    }
    // Before the first result there is nothing to quote, and the line goes from the count straight
    // to the address.
    if (last != nullptr) line += U(kSeparator) + U("最近结果：") + last->message;
    line += U(kSeparator) +
            (cacheDeleteFor_.empty() ? U("当前：") + r.currentUrl()
                                     : U("缓存删除：") + cacheDeleteFor_);
  }
  // Rounded up like the clock text: 1500 ms left shows as 2 seconds, and a hold still in force
  // never shows as 0.
  if (r.running() && retryWaitMs_ > 0) {
    line += U(kSeparator) + U("服务器要求稍候，还有 ") + Number((retryWaitMs_ + 999) / 1000) +
            U(" 秒");
  }
  if (r.running() && stopping_) line += U(kSeparator) + U("正在停止：等当前请求结束……");
  if (!settingsNote_.empty()) line += U(kSeparator) + settingsNote_;
  if (nextRun) {
    line += U(kSeparator) + U("下次重建：") + LocalClockText(*nextRun, std::time(nullptr));
  }
  return line;
}

Text RunStatus::FailureListText() const {
  Text out;
  for (const RunFailure& f : lastFailures_) {
    // Each line holds at least its tab, so `out` is empty only before the first failure. This puts
    // CR LF between lines and none at the end; without failures the text is empty.
    if (!out.empty()) out += "\r\n";
    if (f.kind == RequestKind::kCacheDelete) out += U("缓存删除 ");
    out += f.message + Text("\t") + f.url;
  }
  return out;
}

}  // namespace cr
