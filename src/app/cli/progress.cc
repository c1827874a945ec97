// The progress line and the run counters.
#include "app/cli/progress.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <optional>

#include "system/codepage.h"

namespace cr {

namespace {

// The terminal's width in columns, asked anew for every line so that a
// resized window is followed; 80 when the terminal does not tell.
int TerminalColumns(std::FILE* file) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetConsoleScreenBufferInfo(h, &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 1) return width;
  }
#else
  winsize size{};
  if (ioctl(fileno(file), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
#endif
  return 80;
}

bool IsWide(unsigned cp) {
  struct Range {
    unsigned first, last;
  };
  // The East Asian wide and full-width blocks a sitemap or a status text
  // can hold: Hangul Jamo, CJK radicals to Yi, Hangul syllables, CJK
  // compatibility, vertical and small forms, full-width forms, and the
  // supplementary ideographic planes.
  static const Range kWide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
      {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
      {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const Range& r : kWide) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// Decodes the character at s[*i] and steps past it; a byte that starts no
// well-formed character counts as one character of its own.
unsigned NextCodePoint(const std::string& s, size_t* i) {
  const unsigned char c = static_cast<unsigned char>(s[*i]);
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len <= 1 || *i + len > s.size()) {
    ++*i;
    return c;
  }
  unsigned cp = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[*i + k]);
    if ((b & 0xC0) != 0x80) {
      ++*i;
      return c;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  *i += len;
  return cp;
}

}  // namespace

int DisplayColumns(const std::string& utf8) {
  int columns = 0;
  for (size_t i = 0; i < utf8.size();) columns += IsWide(NextCodePoint(utf8, &i)) ? 2 : 1;
  return columns;
}

std::string CutToColumns(const std::string& s, int columns) {
  int used = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const int width = IsWide(NextCodePoint(s, &i)) ? 2 : 1;
    if (used + width > columns) return s.substr(0, start);
    used += width;
  }
  return s;
}


#ifdef _WIN32
// console_win32.cc: true when `fd` reaches a console through its relay.
bool RelayedToConsole(int fd);
#endif

bool IsTerminal(std::FILE* file) {
#ifdef _WIN32
  return _isatty(_fileno(file)) != 0 || RelayedToConsole(_fileno(file));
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

ProgressDisplay::ProgressDisplay(bool draw, std::FILE* out, const RunReport* report)
    : draw_(draw), out_(out), start_(std::chrono::steady_clock::now()), report_(report) {}

void ProgressDisplay::OnRunStart(const Text& /*site*/, bool /*wholeSite*/) {
  start_ = std::chrono::steady_clock::now();
  stage_ = Stage::kSitemap;
  index_ = 0;
  count_ = 0;
  url_.clear();
  status_.clear();
  Draw();
}

void ProgressDisplay::OnAddress(int index, int count, const Text& url) {
  stage_ = Stage::kAddresses;
  index_ = index;
  count_ = count;
  // The texts feed the drawn line alone; a quiet run makes none of them.
  if (!draw_) return;
  url_ = PrintableUtf8(url);
  Draw();
}

void ProgressDisplay::OnRequest(const RequestResult& result) {
  // Cache-delete calls are counted apart; the line shows page requests.
  if (result.kind == RequestKind::kCacheDelete) return;
  if (result.kind == RequestKind::kColumnPage) stage_ = Stage::kColumns;
  if (!draw_) return;
  if (stage_ != Stage::kAddresses) url_ = PrintableUtf8(result.url);
  status_ = PrintableUtf8(result.message);
  Draw();
}

void ProgressDisplay::OnCacheDelete(const Text& /*script*/, const Text& /*address*/) {}

void ProgressDisplay::OnRetryAfter(const Text& /*url*/, const Text& /*status*/, int delayMs) {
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

void ProgressDisplay::OnRunEnd(RunOutcome outcome) {
  if (outcome == RunOutcome::kNoSiteAddress) return;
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

void ProgressDisplay::OnSitemapNote(const Text& url, const std::string& note, bool refused) {
  if (refused) return;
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

std::string ProgressDuration(long long ms) {
  const long long s = std::max(0LL, (ms + 500) / 1000);
  char buffer[48];
  if (s < 60) {
    std::snprintf(buffer, sizeof buffer, "%lld s", s);
  } else if (s < 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld min %lld s", s / 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld h %lld min", s / 3600, s / 60 % 60);
  }
  return buffer;
}

void ProgressDisplay::Draw() {
  if (!draw_) return;
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
  std::string head;
  switch (stage_) {
    case Stage::kSitemap: head = "[sitemap]"; break;
    case Stage::kAddresses:
      head = "[" + std::to_string(index_) + "/" + std::to_string(count_) + "]";
      break;
    case Stage::kColumns: head = "[columns]"; break;
  }
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, " %.1f s elapsed", static_cast<double>(elapsedMs) / 1000.0);
  head += elapsed;
  if (stage_ == Stage::kAddresses && report_ != nullptr) {
    if (const std::optional<int64_t> left = report_->EstimatedRemainingMs()) {
      head += ", about " + ProgressDuration(*left) + " left";
    }
  }
  // The result is cut by columns so the address keeps room; the whole
  // line stays one column short of the width, so it never wraps.
  std::string status = CutToColumns(status_.empty() ? "-" : status_, 60);
  if (waitLeftMs_ > 0) {
    status = CutToColumns(status, 40) + ", waiting " + std::to_string((waitLeftMs_ + 999) / 1000) +
             " s";
  }
  std::string line = CutToColumns(head + " | last: " + status + " | now: " + url_,
                                  TerminalColumns(out_) - 1);
  std::fputs("\r\x1b[K", out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  lineShown_ = true;
}

}  // namespace cr
