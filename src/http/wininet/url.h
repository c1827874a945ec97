// Host, port and path of a request address, and the text between two
// markers. None of these validates its input.
#ifndef CACHE_REBUILDER_HTTP_WININET_URL_H_
#define CACHE_REBUILDER_HTTP_WININET_URL_H_

#include "text/text.h"

namespace cr {

// "#引号" in either marker stands for a double quote.
Text TextBetween(const Text& text, const Text& left, const Text& right);
Text UrlHost(const Text& url, bool keepPort);
int UrlPort(const Text& url);
Text UrlPath(const Text& url);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WININET_URL_H_
