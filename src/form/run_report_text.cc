// The run report's texts: the one-line summaries in the window's Chinese
// and the command line's English, the sitemap's reason and hints, the
// failure lines and the request log's lines.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "form/run_report.h"
#include "system/codepage.h"
#include "system/files.h"

namespace cr {

namespace {

bool StartsWithIgnoringCase(const Text& text, const char* prefix) {
  return CompareText(TextLeft(text, static_cast<int>(std::string_view(prefix).size())),
                     prefix, /*caseSensitive=*/false) == 0;
}

// One decimal is kept: 1260 ms gives "1.3" and 40 ms gives "0.0".
std::string Seconds(int64_t ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(ms) / 1000.0);
  return buffer;
}

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string UserAgentSuffix(const Text& userAgent) {
  if (userAgent.empty()) return std::string();
  return "  (User-Agent: " + OneLineUtf8(userAgent) + ")";
}

}  // namespace

// Makes text fit for a single output line by working through its UTF-8 bytes. Each control byte
// becomes "?", so a line break between a and b gives "a?b". Bytes of ordinary multi-byte
// characters pass unchanged: C2 A9 is kept, while C2 85 is a control and becomes one "?".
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
      // Skips the second byte of the pair, which would otherwise be copied alone and leave invalid
      // UTF-8.
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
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
  // The total is shown only where it says something more: a run stopped after 12 of 40 gives "12 /
  // 40", a completed one just its count. A count_ of 0 has no total worth showing.
  if (outcome_ == RunOutcome::kCompleted || count_ == 0) {
    s += "地址 " + std::to_string(done) + " 个";
  } else {
    s += "地址 " + std::to_string(done) + " / " + std::to_string(count_) + " 个";
  }
  s += "，失败 " + std::to_string(failedAddresses_) + " 个";
  if (sitemapCut()) s += "；站点地图不完整（读取中断）";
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

// Follows the same branches as Summary(), in English, and adds the number of requests, the address
// list, the retries and the failure threshold. It is empty before the run has started.
std::string RunReport::SummaryUtf8() const {
  if (!started_) return std::string();
  // Shared by the endings below; one request in half a second gives "; 1 request; 0.5 s". The
  // ending without a site address leaves it off, since nothing was requested.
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
  // The bracket appears only when the list was shortened, and names only the causes that have a
  // count above zero. Skipped entries are not named here, so the numbers shown need not add up to
  // the difference.
  if (addressList_ && addressList_->kept != addressList_->listed) {
    const AddressListSummary& a = *addressList_;
    s += " (of " + std::to_string(a.listed) + " listed";
    if (a.excluded > 0) s += ", " + std::to_string(a.excluded) + " excluded";
    if (a.unmatched > 0) s += ", " + std::to_string(a.unmatched) + " left out unmatched";
    if (a.limited > 0) s += ", " + std::to_string(a.limited) + " beyond the limit";
    s += ")";
  }
  if (sitemapCut()) s += "; the sitemap was cut short, only what arrived was requested";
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
  // With the default threshold the line says nothing about it. The number given here is
  // failedCount(), a different count from the failedAddresses_ used near the start of the line.
  if (!threshold_.IsDefault()) {
    s += "; " + Plural(failedCount(), "failure", "failures") +
         (FailuresExceedThreshold() ? " beyond" : " within") + " --max-failures " +
         threshold_.ToString();
  }
  return s + tail;
}

// A sitemap given by name counts as refused as soon as the run ended without one, even if no note
// says so. For other sitemaps a note marked refused is needed.
bool RunReport::SitemapRefusedByNote() const {
  if (outcome_ != RunOutcome::kNoSitemap) return false;
  if (sitemap_ && sitemap_->named) return true;
  for (const SitemapNote& n : sitemapNotes_) {
    if (n.refused) return true;
  }
  return false;
}

Text RunReport::SitemapReason() const {
  // The notes are handled in one place, the UTF-8 version, which does not call back here, so the
  // two cannot loop.
  if (SitemapRefusedByNote()) return Utf8ToText(SitemapReasonUtf8());
  if (outcome_ != RunOutcome::kNoSitemap || !sitemapRequest_) return Text();
  const RequestResult& r = *sitemapRequest_;
  // A failed transfer or a status of 400 and up explains itself through its message. Otherwise the
  // document did arrive, and what it lacked was an address of the site.
  if (r.transportFailed || r.status >= 400) return r.message;
  return Utf8ToText("其中没有本站的网址");
}

std::string RunReport::SitemapReasonUtf8() const {
  // A named sitemap's refusal was noted with the document it concerns,
  // which is named when it is one the index listed.
  if (SitemapRefusedByNote()) {
    for (const SitemapNote& n : sitemapNotes_) {
      // The first refused note decides; notes that are merely informative are passed over.
      if (!n.refused) continue;
      const std::string why = OneLineUtf8(Utf8ToText(n.note));
      return n.url == sitemap_->url ? why : OneLineUtf8(n.url) + ": " + why;
    }
  }
  // Also reached when a named sitemap has no refused note; the request's own message then gives
  // the reason.
  if (outcome_ != RunOutcome::kNoSitemap || !sitemapRequest_) return std::string();
  const RequestResult& r = *sitemapRequest_;
  if (r.transportFailed || r.status >= 400) return OneLineUtf8(r.message);
  return "no address of the site in it";
}

// The tests are independent and may add up: a site address of "example.com" gets both the hint
// about the scheme and the one about the final slash. The result is empty when none applies.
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
  // Status 0 together with kSend means that sending failed before any status came, which is the
  // only case where the certificate is suggested.
  if (https && sitemapRequest_ && sitemapRequest_->status == 0 &&
      sitemapRequest_->error == HttpError::kSend) {
    hints.push_back("a secure site fails this way when its certificate is not trusted "
                    "(self-signed, expired or for another name)");
  }
  std::string out;
  for (const std::string& h : hints) {
    // The break goes before each hint but the first, so the text has no trailing newline.
    if (!out.empty()) out += '\n';
    out += "hint: " + h;
  }
  return out;
}

bool RunReport::NamesUserAgents() const {
  // One value (or the default) tells no request from another.
  return addresses_.othersDiffer();
}

// Lists up to `listed` failures, then the number of the rest, then the request that was in flight
// when the run stopped. User agents are added only when NamesUserAgents() finds that they differ.
std::vector<std::string> RunReport::FailureLinesUtf8(int listed) const {
  std::vector<std::string> lines;
  const bool namesAgents = NamesUserAgents();
  auto agent = [&](const Text& userAgent) {
    return namesAgents ? UserAgentSuffix(userAgent) : std::string();
  };
  // A negative `listed` counts as 0, since the cast alone would turn it into a huge number. With 5
  // failures and a `listed` of 2, two lines are followed by "and 3 more failures"; with 0, only
  // the count is given.
  const size_t shown = std::min(failures_.size(), static_cast<size_t>(std::max(0, listed)));
  for (size_t i = 0; i < shown; ++i) {
    const RunFailure& f = failures_[i];
    const char* label = f.kind == RequestKind::kCacheDelete ? "failed cache-delete: "
                        : f.kind == RequestKind::kSitemap   ? "failed sitemap (cut short): "
                                                            : "failed: ";
    lines.push_back(label + OneLineUtf8(f.message) + "  " + OneLineUtf8(f.url) +
                    agent(f.userAgent));
  }
  const size_t more = failures_.size() - shown;
  if (more > 0) {
    lines.push_back("and " + std::to_string(more) + (more == 1 ? " more failure" : " more failures"));
  }
  // Kept outside the limit and the count above: it is shown whatever `listed` is.
  if (stoppedRequest_) {
    const RequestResult& r = *stoppedRequest_;
    lines.push_back(std::string(r.kind == RequestKind::kCacheDelete ? "stopped in flight: cache-delete "
                                                                    : "stopped in flight: ") +
                    OneLineUtf8(r.url) + agent(r.userAgent));
  }
  return lines;
}

// Builds one tab-separated line without a newline at its end: time, kind, message, milliseconds,
// address, and the script for a cache-delete call only. So there are five fields, or six for that
// kind. The free texts go through `field`, so a tab or line break inside them cannot shift the
// columns or split the line.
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
  // Joined to the message rather than given a field of its own, so the positions of the later
  // fields do not move.
  if (result.resent) line += " (re-sent)";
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
