// The column crawl: the last stage of every rebuild run. A column address is
// a directory-style sitemap line ending in "/"; its numbered pages are the
// address with "_" and the page number put before the final "/"
// (news/ -> news_1/, news_2/, ...). Each column is probed until a page
// repeats the one before it or the page limit 编辑_分页 is reached, and
// probed a second time when the first probe found two or more distinct
// pages.
#ifndef CACHE_REBUILDER_FORM_COLUMNS_H_
#define CACHE_REBUILDER_FORM_COLUMNS_H_

#include "form/compact_list.h"
#include "form/run_context.h"
#include "form/window.h"
#include "text/text.h"

namespace cr {

// True for a line longer than 5 bytes, without ".html" (case-sensitive),
// whose last byte is "/", and with a path beyond the site's root: the
// root "http://host:port/" is no column (its pages would be
// "http://host:port_1/", another host).
bool IsColumnAddress(const Text& line);

// Walks every column address of `reducedSitemap` (lines joined by CR LF).
// Returns CR LF + the second probe's result for every column whose first
// probe was not empty, concatenated. Stops before any request once the
// window is closed. Tells the observer each column's pages (OnColumn).
Text CrawlColumns(Window& window, const Text& reducedSitemap,
                  const RunContext& context = {});
// The same over the lines already split at CR LF: the run's own list, so
// the sitemap is not split a second time.
Text CrawlColumns(Window& window, const TextArray& lines,
                  const RunContext& context = {});
// The same over the run's list as it keeps it.
Text CrawlColumns(Window& window, const CompactTextList& lines,
                  const RunContext& context = {});

// Requests base_1/, base_2/, ... up to TextToInt(编辑_分页) (read once at
// the start), stopping at the first page whose cleaned body equals the
// previous one (the previous of page 1 is the empty text). Cleaning removes
// every occurrence of the page address, then of "_" + n. Pauses
// max(TextToInt(编辑_延时), 50) ms after each non-repeating page. Returns the
// addresses of the non-repeating pages from 2 on, each followed by CR LF.
// `pagesFound`, when given, gets the number of non-repeating pages, page 1
// included.
Text ProbeColumnPages(Window& window, const Text& base,
                      const RunContext& context = {}, int* pagesFound = nullptr);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_COLUMNS_H_
