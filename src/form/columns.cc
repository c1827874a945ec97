// The column crawl over the reduced sitemap.
#include "form/columns.h"

#include <cstdint>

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
  TextArray lines = SplitText(reducedSitemap, kLineSeparator);
  Text result;
  for (int i = 1; i <= ArraySize(lines); ++i) {
    if (RunStopped(window, context)) return result;
    const Text& line = ArrayItem(lines, i);
    if (IsColumnAddress(line)) {
      Text base = TextLeft(line, TextLength(line) - 1);
      // A column with two or more distinct pages is walked twice in a row,
      // from page 1 again; the second walk's pages are the ones collected.
      if (!ProbeColumnPages(window, base, context).empty()) {
        result += kLineSeparator;
        result += ProbeColumnPages(window, base, context);
      }
    }
    ProcessEvents();
  }
  return result;
}

Text ProbeColumnPages(Window& window, const Text& base,
                      const RunContext& context) {
  const int count = TextToInt(window.GetControlText(Control::编辑_分页));
  Text previous;
  Text result;
  // 64-bit so that a count of INT_MAX cannot overflow the loop variable.
  for (int64_t n = 1; n <= count; ++n) {
    if (RunStopped(window, context)) return result;
    Text mark = Text(kPageJoiner) + IntToText(static_cast<int>(n));
    Text page = base + mark + kColumnMarker;
    Text body = FetchForRun(page, context);
    if (RunStopped(window, context)) return result;
    // Pages differ in their own address and number even when their
    // listings are the same; both are cut out before the comparison.
    body = ReplaceSubtext(body, page, Text());
    body = ReplaceSubtext(body, mark, Text());
    if (body == previous) break;
    previous = body;
    if (n >= 2) {
      result += page;
      result += kLineSeparator;
    }
    int pause = TextToInt(window.GetControlText(Control::编辑_延时));
    if (pause < kLeastPageDelayMs) pause = kLeastPageDelayMs;
    SleepMs(pause);
    ProcessEvents();
  }
  return result;
}

}  // namespace cr
