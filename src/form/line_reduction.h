// The reduction of a sitemap text to the list a run requests.
#ifndef CACHE_REBUILDER_FORM_LINE_REDUCTION_H_
#define CACHE_REBUILDER_FORM_LINE_REDUCTION_H_

#include <functional>

#include "text/text.h"

namespace cr {

// The lines of `text` longer than 5 bytes, in order, joined by CR LF, with
// no leading or trailing separator. A line ends at LF, and a CR just before
// that LF is dropped, so CR LF and LF sitemaps give the same list (an LF
// that is the second byte of a character ends nothing, and neither does a
// CR LF whose CR is one). Calls `processEvents`, when given, after every
// line, so that a window stays responsive over a large sitemap.
Text KeepLongLines(const Text& text, const std::function<void()>& processEvents = {});
// The same, reducing the text in its own storage instead of copying it.
Text KeepLongLines(Text&& text, const std::function<void()>& processEvents = {});

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_LINE_REDUCTION_H_
