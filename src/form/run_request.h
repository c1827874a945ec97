// The request of a run's stages: through the run's HTTP port, under its
// deadline, body limit and stop flags, with its pacing, reported to its
// observer.
#ifndef CACHE_REBUILDER_FORM_RUN_REQUEST_H_
#define CACHE_REBUILDER_FORM_RUN_REQUEST_H_

#include "form/run_context.h"
#include "form/window.h"
#include "http/port.h"
#include "text/text.h"

namespace cr {

// GET of `url` with every optional argument of WinHttpFetch at its default
// (the same request as WinHttpFetch(url)), except a User-Agent line when
// `userAgent` is not empty and the run's kept session with keep-alive.
// Reports the status to the context's observer and returns the body, empty
// on failure. With the context's pacing state it records how long the
// request took and holds the run's next request for the Retry-After delay
// of a 429 or 503 answer (told to the observer). The observer gets the
// result as a request of `kind`. Used by every stage of a run.
//
// Every request runs under the context's deadline, body limit and stop
// flag. The body of a listed address (kind kAddress) is only needed by the
// server: it is read and dropped as it arrives, so its size costs no
// memory, and the result is empty.
Text FetchForRun(const Text& url, const RunContext& context = {},
                 RequestKind kind = RequestKind::kAddress, const Text& userAgent = Text());
// The same request for `request`, of which a run sets the url, at most a
// User-Agent and whether it wants the body's bytes; the rest is the run's.
// Returns the whole result. The one-address form above wants no bytes.
HttpResult FetchForRun(HttpRequest& request, const RunContext& context, RequestKind kind);

// Makes `request` through the context's port; a context without one (a
// stage called outside a run's scope) gets a port made for this request.
HttpResult FetchThroughPort(const RunContext& context, const HttpRequest& request);

// The request of a listed address, as FetchForRun(url, context, kAddress,
// userAgent) makes it, returning what it came back with; the observer gets
// the same result. `attempt` is 1 for the address's first request and
// counts its retries from 2. The address moves into the result's url.
RequestResult FetchAddressForRun(Text url, const RunContext& context,
                                 const Text& userAgent, int attempt);

// True for a failure that a later request may not meet again: no complete
// response (refused, reset, timed out, cut short) or a status of 500 or
// above. A 4xx answer is the site's own verdict and is not retried.
bool IsRetryableFailure(const RequestResult& result);

// True when the run must stop before its next request: the window was
// closed, or one of the context's stop flags is set.
inline bool RunStopped(Window& window, const RunContext& context = {}) {
  return window.IsClosed() || (context.stop != nullptr && context.stop->load()) ||
         (context.stopAfterRequest != nullptr && context.stopAfterRequest->load());
}

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_REQUEST_H_
