// The status bar's texts and the last run's failures, built from the run's
// events.
#include "form/run_status.h"

#include <cstdio>

#include "system/codepage.h"

namespace cr {

namespace {

const char kSeparator[] = "  ·  ";

Text U(const char* utf8) { return Utf8ToText(utf8); }

Text Number(long long n) { return Text(std::to_string(n)); }

}  // namespace

bool IsFailedStatus(const Text& status) {
  // Status texts and numbered failures both start with their number; the
  // numbered failures (700 and up) are above every HTTP error status.
  int code = 0, digits = 0;
  for (size_t i = 0; i < status.size() && digits < 4; ++i, ++digits) {
    const unsigned char c = status.byte(i);
    if (c < '0' || c > '9') break;
    code = code * 10 + (c - '0');
  }
  return digits == 0 || code >= 400;
}

Text LocalClockText(std::time_t when, std::time_t now) {
  std::tm whenTm{}, nowTm{};
  // One thread uses these, the GUI thread; the copies are taken at once.
  if (const std::tm* t = std::localtime(&now)) nowTm = *t;
  if (const std::tm* t = std::localtime(&when)) whenTm = *t;
  char buffer[32];
  if (whenTm.tm_year != nowTm.tm_year || whenTm.tm_yday != nowTm.tm_yday) {
    std::strftime(buffer, sizeof buffer, "%m-%d %H:%M:%S", &whenTm);
  } else {
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &whenTm);
  }
  return Text(buffer);
}

Text DurationText(std::chrono::milliseconds elapsed) {
  long long s = elapsed.count() / 1000;
  if (s < 0) s = 0;
  char buffer[16];
  Text out;
  if (s >= 3600) {
    out += Number(s / 3600) + U("小时");
    std::snprintf(buffer, sizeof buffer, "%02lld", s / 60 % 60);
    out += Text(buffer) + U("分");
    std::snprintf(buffer, sizeof buffer, "%02lld", s % 60);
  } else if (s >= 60) {
    out += Number(s / 60) + U("分");
    std::snprintf(buffer, sizeof buffer, "%02lld", s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld", s);
  }
  return out + Text(buffer) + U("秒");
}

RunStatus::RunStatus(std::function<void()> changed)
    : changed_(std::move(changed)), now_([] { return Clock::now(); }) {}

void RunStatus::Changed() {
  if (changed_) changed_();
}

void RunStatus::OnRunStart() {
  running_ = true;
  stage_ = Stage::kSitemap;
  started_ = now_();
  index_ = count_ = 0;
  current_ = lastResult_ = sitemapUrl_ = sitemapResult_ = Text();
  addressesDone_ = cacheDeletes_ = columnPages_ = 0;
  failures_.clear();
  Changed();
}

void RunStatus::OnAddress(int index, int count, const Text& url) {
  stage_ = Stage::kAddresses;
  index_ = index;
  count_ = count;
  current_ = url;
  currentAnswered_ = false;
  Changed();
}

void RunStatus::OnResponse(const Text& url, const Text& status) {
  if (stage_ == Stage::kIdle) return;
  lastResult_ = status;
  if (stage_ == Stage::kSitemap) {
    if (sitemapUrl_.empty()) {
      sitemapUrl_ = url;
      sitemapResult_ = status;
    }
  } else if (stage_ == Stage::kAddresses && !currentAnswered_ && url == current_) {
    currentAnswered_ = true;
    ++addressesDone_;
    if (IsFailedStatus(status)) failures_.push_back({RunFailure::kAddress, url, status});
  } else if (index_ == count_ && currentAnswered_) {
    // The column crawl follows the last address; its pages come without
    // an OnAddress of their own.
    stage_ = Stage::kColumns;
    ++columnPages_;
    current_ = url;
  }
  Changed();
}

void RunStatus::OnCacheDelete(const Text& script, const Text& address) {
  ++cacheDeletes_;
  Changed();
}

void RunStatus::OnRunEnd(RunOutcome outcome) {
  running_ = false;
  stage_ = Stage::kIdle;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now_() - started_);
  switch (outcome) {
    case RunOutcome::kCompleted:
      summary_ = U("重建完毕：") + Number(addressesDone_) + U(" 个网址，失败 ") +
                 Number(static_cast<long long>(failures_.size())) + U(" 个");
      if (cacheDeletes_ > 0) summary_ += U("，缓存删除 ") + Number(cacheDeletes_) + U(" 次");
      summary_ += U("，栏目分页 ") + Number(columnPages_) + U(" 页，用时 ") +
                  DurationText(elapsed) + U("。");
      break;
    case RunOutcome::kNoSitemap:
      summary_ = U("未获取到网址信息：") + sitemapUrl_ +
                 (sitemapResult_.empty() ? Text() : U("  ") + sitemapResult_);
      break;
    case RunOutcome::kStopped:
      summary_ = U("重建已停止：完成 ") + Number(addressesDone_) + U(" 个网址，用时 ") +
                 DurationText(elapsed) + U("。");
      break;
    case RunOutcome::kNoSiteAddress:
      summary_ = U("请输入您的网址");
      break;
  }
  lastFailures_ = failures_;
  Changed();
}

Text RunStatus::Line(std::optional<std::time_t> nextRun) const {
  Text line;
  switch (stage_) {
    case Stage::kIdle:
      line = summary_.empty() ? U("就绪") : summary_;
      break;
    case Stage::kSitemap:
      line = sitemapUrl_.empty()
                 ? U("正在获取网站地图……")
                 : U("网站地图：") + sitemapResult_ + U("，正在整理网址……");
      break;
    case Stage::kAddresses:
      line = Number(index_) + Text(" / ") + Number(count_);
      if (!lastResult_.empty()) line += U(kSeparator) + U("最近结果：") + lastResult_;
      line += U(kSeparator) + U("当前：") + current_;
      break;
    case Stage::kColumns:
      line = U("栏目分页 ") + Number(columnPages_);
      if (!lastResult_.empty()) line += U(kSeparator) + U("最近结果：") + lastResult_;
      line += U(kSeparator) + current_;
      break;
  }
  if (nextRun) {
    line += U(kSeparator) + U("下次重建：") + LocalClockText(*nextRun, std::time(nullptr));
  }
  return line;
}

Text RunStatus::FailureListText() const {
  Text out;
  for (const RunFailure& f : lastFailures_) {
    if (!out.empty()) out += "\r\n";
    if (f.kind == RunFailure::kCacheDelete) out += U("缓存删除 ");
    out += f.message + Text("\t") + f.url;
  }
  return out;
}

}  // namespace cr
