// Where a run's addresses come from, and which of them it keeps.
//
// The window's run reads 您的网址 + "sitemap.txt" or "sitemapday.txt",
// keeps its CR LF lines longer than 5 bytes, and accepts a list of fewer
// than 3 of them only when it mentions the site. A run given a sitemap
// address (RunContext::sitemapUrl) reads that instead, in any of the forms
// of http/sitemap/sitemap.h; a <sitemapindex> has each of its sitemaps
// fetched in turn, with the page pause (编辑_延时, at least 300 ms) before
// each. Such a run needs a success status (2xx) for every sitemap and at
// least one address in all; there the short-list test does not apply, as
// the list is known to be a sitemap. Any sitemap refused ends the run
// before its first page request, with the reason reported to the
// observer: a run rebuilds the whole list or nothing.
//
// The exclude patterns and the limit of the context then apply to either
// list, in that order; the column crawl walks what is left.
#ifndef CACHE_REBUILDER_FORM_SITEMAP_SOURCE_H_
#define CACHE_REBUILDER_FORM_SITEMAP_SOURCE_H_

#include <string>

#include "form/run_context.h"
#include "form/window.h"
#include "text/text.h"

namespace cr {

// Nesting of sitemap documents: the named sitemap is level 1, the
// sitemaps an index at level 1 lists are level 2; an index at level 3
// is refused.
constexpr int kMaxSitemapLevels = 3;
// Sitemap documents one run fetches at most.
constexpr int kMaxSitemapDocuments = 10000;
// Addresses one run collects at most, over all its sitemaps.
constexpr int kMaxRunAddresses = 1000000;

struct AddressList {
  enum class State { kReady, kNoSitemap, kStopped };
  State state = State::kNoSitemap;
  TextArray addresses;  // what the run requests, in order; the column crawl walks it
  AddressListSummary summary;
  // For a named sitemap refused: the document and why (UTF-8).
  Text refusedUrl;
  std::string refusal;
};

// Fetches the sitemap(s) of a run and applies the context's filters.
// `site` and `wholeSite` are 您的网址 and 选择_重建全部 as the run read
// them to form the window's sitemap address (the short-list test reads
// the site field once more). Reports each
// sitemap request, the sitemap's result and each note to the context's
// observer, but calls neither OnAddressList nor any box: the caller does.
// Processes events while it works; kStopped once the window is closed.
AddressList LoadAddressList(Window& window, const RunContext& context, const Text& site,
                            bool wholeSite);

// Empty when `pattern` (Text in `codePage`) is usable as an exclude
// pattern, otherwise why not (UTF-8).
std::string CheckExcludePattern(const Text& pattern, unsigned codePage);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_SITEMAP_SOURCE_H_
