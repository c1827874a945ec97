// The column crawl over the reduced sitemap.
#include "form/columns.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "form/pacing.h"
#include "form/rebuild.h"
#include "system/desktop.h"

namespace cr {

namespace {

const char kLineSeparator[] = "\r\n";
const char kColumnMarker[] = "/";
const char kPageJoiner[] = "_";
const char kPageMarker[] = ".html";
constexpr int kLongestDroppedLine = 5;
constexpr int kLeastPageDelayMs = 50;

// Pages longer than this are remembered by their length and a digest
// instead of as a copy, so that a walk holds one large page, not two.
constexpr size_t kLongestKeptPage = size_t{1} << 20;

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

uint64_t RotateLeft(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

// The previous page of a probe, as the next one is compared with it.
class PreviousPage {
 public:
  // True when `page` has the same bytes as the page remembered.
  bool Same(const Text& page) const {
    if (page.size() <= kLongestKeptPage) return !digested_ && page == whole_;
    uint64_t a, b;
    Digest(page.view(), &a, &b);
    return digested_ && size_ == page.size() && a == a_ && b == b_;
  }
  void Remember(Text&& page) {
    digested_ = page.size() > kLongestKeptPage;
    if (digested_) {
      size_ = page.size();
      Digest(page.view(), &a_, &b_);
      whole_ = Text();
    } else {
      whole_ = std::move(page);
    }
  }

 private:
  // 128 bits in two independent lanes over 8-byte words.
  static void Digest(std::string_view s, uint64_t* a, uint64_t* b) {
    uint64_t h1 = 0x9E3779B97F4A7C15ull ^ s.size();
    uint64_t h2 = 0xC2B2AE3D27D4EB4Full + s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h1 = RotateLeft(h1 ^ (w * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
      h2 = RotateLeft(h2 + (w ^ 0x52DCE729ull), 27) * 0x9E3779B185EBCA87ull + h1;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h1 = Mix(h1 ^ tail);
    h2 = Mix(h2 + tail + h1);
    *a = h1;
    *b = h2;
  }

  Text whole_;
  bool digested_ = false;
  size_t size_ = 0;
  uint64_t a_ = 0, b_ = 0;
};

// True for "scheme://authority/": the only "/" after the authority is the
// address's last byte.
bool IsSiteRoot(std::string_view line) {
  const size_t scheme = line.find("://");
  if (scheme == std::string_view::npos) return false;
  return line.find('/', scheme + 3) == line.size() - 1;
}

}  // namespace

bool IsColumnAddress(const Text& line) {
  return TextLength(line) > kLongestDroppedLine &&
         FindText(line, kPageMarker) == -1 &&
         TextRight(line, 1) == kColumnMarker && !IsSiteRoot(line.view());
}

Text CrawlColumns(Window& window, const Text& reducedSitemap,
                  const RunContext& context) {
  return CrawlColumns(window, SplitText(reducedSitemap, kLineSeparator), context);
}

namespace {

// The crawl over `count` lines, the i-th (1-based) read by `lineAt`.
template <typename LineAt>
Text CrawlLines(Window& window, int count, LineAt lineAt, const RunContext& crawlContext) {
  RunScope scope(window, crawlContext);
  const RunContext& context = scope.context();
  Text result;
  for (int i = 1; i <= count; ++i) {
    if (RunStopped(window, context)) return result;
    const std::string_view line = lineAt(i);
    // The test of IsColumnAddress, on the view: most lines are pages and
    // need no copy of their own.
    if (line.size() > static_cast<size_t>(kLongestDroppedLine) && line.back() == '/' &&
        IsColumnAddress(Text(line))) {
      Text base(line.substr(0, line.size() - 1));
      // A column with two or more distinct pages is walked twice in a row,
      // from page 1 again; the second walk's pages are the ones collected.
      int pages = 0;
      if (!ProbeColumnPages(window, base, context, &pages).empty()) {
        result += kLineSeparator;
        result += ProbeColumnPages(window, base, context, &pages);
      }
      if (context.observer != nullptr && !RunStopped(window, context)) {
        context.observer->OnColumn(line, pages);
      }
    }
    DesktopOf(context).ProcessEvents();
  }
  return result;
}

}  // namespace

Text CrawlColumns(Window& window, const TextArray& lines, const RunContext& context) {
  return CrawlLines(
      window, ArraySize(lines),
      [&](int i) { return lines.view(static_cast<size_t>(i) - 1); }, context);
}

Text CrawlColumns(Window& window, const CompactTextList& lines, const RunContext& context) {
  // Read in order, each line once.
  CompactTextList::Reader reader(lines);
  std::string line;
  return CrawlLines(
      window, static_cast<int>(lines.size()),
      [&](int) -> std::string_view {
        // A line that could not be read back (a list in a scratch file)
        // is no column.
        if (!reader.Next(&line)) line.clear();
        return line;
      },
      context);
}

Text ProbeColumnPages(Window& window, const Text& base,
                      const RunContext& probeContext, int* pagesFound) {
  if (pagesFound != nullptr) *pagesFound = 0;
  RunScope scope(window, probeContext);
  const RunContext& context = scope.context();
  const std::vector<Text> agents = PageUserAgents(context);
  const int count = context.fields->Pages();
  // Each User-Agent may be served its own variant of a page, so each is
  // compared with its own previous page. A page ends the probe when it
  // repeats for all of them: no variant's pages are left unwalked.
  std::vector<PreviousPage> previous(agents.size());
  Text result;
  // 64-bit so that a count of INT_MAX cannot overflow the loop variable.
  for (int64_t n = 1; n <= count; ++n) {
    Text mark = Text(kPageJoiner) + IntToText(static_cast<int>(n));
    Text page = base + mark + kColumnMarker;
    bool repeated = true;
    for (size_t k = 0; k < agents.size(); ++k) {
      if (k > 0) {
        PauseAfterPage(window, kLeastPageDelayMs, context);
        DesktopOf(context).ProcessEvents();
      }
      if (!ReadyForRequest(window, context)) return result;
      Text body = FetchForRun(page, context, RequestKind::kColumnPage, agents[k]);
      if (RunStopped(window, context)) return result;
      // Pages differ in their own address and number even when their
      // listings are the same; both are cut out before the comparison.
      // Both removals work in the page's own storage.
      body = ReplaceSubtext(std::move(body), page, Text());
      body = ReplaceSubtext(std::move(body), mark, Text());
      if (!previous[k].Same(body)) repeated = false;
      previous[k].Remember(std::move(body));
    }
    if (repeated) break;
    if (pagesFound != nullptr) ++*pagesFound;
    if (n >= 2) {
      result += page;
      result += kLineSeparator;
    }
    PauseAfterPage(window, kLeastPageDelayMs, context);
    DesktopOf(context).ProcessEvents();
  }
  return result;
}

}  // namespace cr
