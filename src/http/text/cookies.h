// Cookie text: entries "name=value" separated by "; ", as sent in a Cookie
// request header.
#ifndef CACHE_REBUILDER_HTTP_TEXT_COOKIES_H_
#define CACHE_REBUILDER_HTTP_TEXT_COOKIES_H_

#include "text/text.h"

namespace cr {

// The name-and-value parts of the Set-Cookie lines, in order, joined by "; ".
Text CookiesFromHeaders(const TextArray& lines);
// `newCookies` merged over `oldCookies`; `oldCookies` receives the result.
Text MergeCookies(Text& oldCookies, const Text& newCookies);
Text CookieName(const Text& entry);
Text RemoveDuplicateEntries(const Text& text, const Text& separator);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_TEXT_COOKIES_H_
