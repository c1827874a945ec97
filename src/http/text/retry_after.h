// How long a server asks its client to hold off: the Retry-After header of
// a 429 (Too Many Requests) or 503 (Service Unavailable) answer.
//
// The value is either a whole number of seconds or an HTTP date. A date is
// measured against the response's own Date header when that is a valid
// date too, so a server whose clock differs from ours still gets the pause
// it asked for; otherwise against the caller's clock. Anything else in the
// header (fractions, signs, words, a malformed date) is ignored: the answer
// is then treated like any other.
#ifndef CACHE_REBUILDER_HTTP_TEXT_RETRY_AFTER_H_
#define CACHE_REBUILDER_HTTP_TEXT_RETRY_AFTER_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace cr {

// The longest pause a server can ask for; longer requests are cut to this.
constexpr int kLongestRetryAfterMs = 10 * 60 * 1000;

// The pause in milliseconds that the raw response header block `headers`
// (status line first, lines separated by CRLF) asks for, at most
// kLongestRetryAfterMs; 0 when the status is neither 429 nor 503, when the
// first Retry-After line is missing or malformed, or when its date has
// passed. `nowSeconds` is the caller's clock (seconds since 1970, UTC).
int RetryAfterDelayMs(const Text& headers, std::int64_t nowSeconds);

// The seconds since 1970 (UTC) of an HTTP date in any of its three forms:
// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994". Nothing for any other text, including a day
// that the month does not have.
std::optional<std::int64_t> ParseHttpDate(std::string_view value);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_TEXT_RETRY_AFTER_H_
