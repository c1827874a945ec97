// The column crawl over the reduced sitemap.
#include "form/columns.h"

#include <cstdint>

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

}  // namespace

bool IsColumnAddress(const Text& line) {
  return TextLength(line) > kLongestDroppedLine &&
         FindText(line, kPageMarker) == -1 &&
         TextRight(line, 1) == kColumnMarker;
}

Text CrawlColumns(Window& window, const Text& reducedSitemap,
                  const RunContext& context) {
  return CrawlColumns(window, SplitText(reducedSitemap, kLineSeparator), context);
}

Text CrawlColumns(Window& window, const TextArray& lines, const RunContext& crawlContext) {
  RunScope scope(window, crawlContext);
  const RunContext& context = scope.context();
  Text result;
  const int count = ArraySize(lines);
  for (int i = 1; i <= count; ++i) {
    if (RunStopped(window, context)) return result;
    const std::string_view line = lines.view(static_cast<size_t>(i) - 1);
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
  std::vector<Text> previous(agents.size());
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
      body = ReplaceSubtext(body, page, Text());
      body = ReplaceSubtext(body, mark, Text());
      if (body != previous[k]) repeated = false;
      previous[k] = std::move(body);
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
