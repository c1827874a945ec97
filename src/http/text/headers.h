// Request-header text shared by both request operations.
#ifndef CACHE_REBUILDER_HTTP_TEXT_HEADERS_H_
#define CACHE_REBUILDER_HTTP_TEXT_HEADERS_H_

#include "text/text.h"

namespace cr {

// Every header name re-cased (first byte and each byte after "-" upper-cased
// when an ASCII lower-case letter), lines without ":" dropped, lines joined
// by CRLF without a trailing CRLF.
Text NormalizeHeaderNames(const Text& block);
// The value after the last "name: " of the first line that begins with
// `name` (case-sensitive), untrimmed; empty when there is none.
Text HeaderValue(const Text& block, const Text& name);
// `t` with its first byte upper-cased (ASCII letters only).
Text CapitalizeFirst(const Text& t);
// The HTTP status number at the head of a raw response header block
// ("HTTP/1.1 404 Not Found\r\n..." gives 404): the three digits after its
// first space. 0 when the block does not start with "HTTP/" or they are
// not three digits.
int StatusLineCode(const Text& block);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_TEXT_HEADERS_H_
