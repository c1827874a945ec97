// The progress line and the run counters.
#include "app/cli/progress.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "system/codepage.h"

namespace cr {

namespace {

int TerminalColumns(std::FILE* file) {
#ifndef _WIN32
  winsize size{};
  if (ioctl(fileno(file), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
#endif
  return 80;
}

// The first `columns` characters of UTF-8 text (each code point counted
// as one column, which is close enough for a status line).
std::string CutToColumns(const std::string& s, int columns) {
  int seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == columns) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

}  // namespace

bool IsTerminal(std::FILE* file) {
#ifdef _WIN32
  return _isatty(_fileno(file)) != 0;
#else
  return isatty(fileno(file)) != 0;
#endif
}

std::string PrintableUtf8(const Text& text) { return PrintableUtf8(TextToUtf8(text)); }

std::string PrintableUtf8(std::string s) {
  for (char& ch : s) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) ch = '?';
  }
  // C1 controls (U+0080..U+009F) reach some terminals as escapes too.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

ProgressDisplay::ProgressDisplay(bool draw, std::FILE* out)
    : draw_(draw), out_(out), start_(std::chrono::steady_clock::now()) {}

void ProgressDisplay::OnRunStart() {
  ++runsStarted_;
  stage_ = Stage::kSitemap;
  lastAddressAnswered_ = false;
  index_ = 0;
  count_ = 0;
  url_.clear();
  status_.clear();
  Draw();
}

void ProgressDisplay::OnAddress(int index, int count, const Text& url) {
  ++addresses_;
  stage_ = Stage::kAddresses;
  index_ = index;
  count_ = count;
  url_ = PrintableUtf8(url);
  Draw();
}

void ProgressDisplay::OnResponse(const Text& url, const Text& status) {
  ++requests_;
  // After the last listed address has been answered, the requests that
  // follow are the column pages.
  if (stage_ == Stage::kAddresses && index_ == count_) {
    if (lastAddressAnswered_) stage_ = Stage::kColumns;
    lastAddressAnswered_ = true;
  }
  if (stage_ != Stage::kAddresses) url_ = PrintableUtf8(url);
  status_ = PrintableUtf8(status);
  Draw();
}

void ProgressDisplay::OnCacheDelete(const Text& script, const Text& address) {
  ++cacheDeletes_;
}

void ProgressDisplay::OnRetryAfter(const Text& url, const Text& status, int delayMs) {
  ++retryHolds_;
  retryHoldMs_ += delayMs;
  char note[64];
  std::snprintf(note, sizeof note, ", Retry-After %.1f s", delayMs / 1000.0);
  status_ += note;
  Draw();
}

void ProgressDisplay::OnRetryWait(int remainingMs) {
  waitLeftMs_ = remainingMs;
  Draw();
  waitLeftMs_ = 0;
}

std::string ProgressDisplay::RetryAfterNote() const {
  if (retryHolds_ == 0) return std::string();
  char line[128];
  std::snprintf(line, sizeof line, "the server asked %d time%s to hold off (Retry-After), %.1f s in all",
                retryHolds_, retryHolds_ == 1 ? "" : "s", retryHoldMs_ / 1000.0);
  return line;
}

void ProgressDisplay::OnRunEnd(RunOutcome outcome) {
  if (outcome == RunOutcome::kCompleted) ++runsCompleted_;
  Clear();
}

std::string DescribeAddressList(const AddressListSummary& s) {
  std::string line = std::to_string(s.listed) + " listed";
  if (s.namedSitemap) {
    line += " in " + std::to_string(s.sitemaps) + (s.sitemaps == 1 ? " sitemap" : " sitemaps");
  }
  if (s.skipped > 0) line += ", " + std::to_string(s.skipped) + " unusable left out";
  if (s.excluded > 0) line += ", " + std::to_string(s.excluded) + " excluded";
  if (s.unmatched > 0) {
    line += ", " + std::to_string(s.unmatched) + " left out as a pattern could not be run on them";
  }
  if (s.limited > 0) line += ", " + std::to_string(s.limited) + " beyond --limit";
  line += ", " + std::to_string(s.kept) + " to request";
  return line;
}

void ProgressDisplay::OnAddressList(const AddressListSummary& summary) {
  if (!summary.namedSitemap && summary.kept == summary.listed) return;
  Clear();
  std::fprintf(out_, "addresses: %s\n", DescribeAddressList(summary).c_str());
  std::fflush(out_);
  Draw();
}

void ProgressDisplay::OnSitemapNote(const Text& url, const std::string& note) {
  Clear();
  std::fprintf(out_, "sitemap %s: %s\n", PrintableUtf8(url).c_str(),
               PrintableUtf8(note).c_str());
  std::fflush(out_);
  Draw();
}

void ProgressDisplay::Clear() {
  if (!draw_ || !lineShown_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  lineShown_ = false;
}

void ProgressDisplay::Draw() {
  if (!draw_) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char where[32];
  switch (stage_) {
    case Stage::kSitemap: std::snprintf(where, sizeof where, "sitemap"); break;
    case Stage::kAddresses: std::snprintf(where, sizeof where, "%d/%d", index_, count_); break;
    case Stage::kColumns: std::snprintf(where, sizeof where, "columns"); break;
  }
  char head[160];
  if (waitLeftMs_ > 0) {
    std::snprintf(head, sizeof head, "[%s] %6.1fs %.40s, waiting %d s  ", where, elapsed,
                  status_.empty() ? "-" : status_.c_str(), (waitLeftMs_ + 999) / 1000);
  } else {
    std::snprintf(head, sizeof head, "[%s] %6.1fs %.60s  ", where, elapsed,
                  status_.empty() ? "-" : status_.c_str());
  }
  std::string line = CutToColumns(std::string(head) + url_, TerminalColumns(out_) - 1);
  std::fputs("\r\x1b[K", out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  lineShown_ = true;
}

std::string ProgressDisplay::Summary() const {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char line[200];
  std::snprintf(line, sizeof line,
                "runs: %d completed of %d started, addresses: %d, requests: %d, "
                "cache deletes: %d, elapsed: %.1f s",
                runsCompleted_, runsStarted_, addresses_, requests_, cacheDeletes_, elapsed);
  std::string summary = line;
  if (retryHolds_ > 0) {
    std::snprintf(line, sizeof line, ", retry-after holds: %d (%.1f s)", retryHolds_,
                  retryHoldMs_ / 1000.0);
    summary += line;
  }
  return summary;
}

}  // namespace cr
