// The rebuild run: one pass over the site's sitemap that requests every
// listed address so the site regenerates its static cache, followed by the
// column crawl (columns.h). Also the sitemap reduction KeepLongLines, the
// click handler of the rebuild button. Progress reaches the front end
// through the observer of the run's context (run_context.h).
//
// A run reads its inputs from the window each time it needs them and keeps
// its only flag, "run in progress", in the disabled state of
// 按钮_重建静态缓存. Before every request (ReadyForRequest, pacing.h), and
// after every page request (which processes events), it asks
// RunStopped(); once that is true the run makes no further request or
// pause and drops its remaining steps. A closed window is left as it is;
// a window still open (the run was asked to stop) gets its rebuild button
// back, ready for the next run.
#ifndef CACHE_REBUILDER_FORM_REBUILD_H_
#define CACHE_REBUILDER_FORM_REBUILD_H_

#include <functional>

#include "form/run_context.h"
#include "form/window.h"
#include "http/port.h"
#include "text/text.h"

namespace cr {

// One rebuild run over the sitemap chosen by 选择_重建全部. Reports its two
// failures itself by message box ("请输入您的网址",
// "未获取到网址信息，请检查网址是否填写正确"); never shows "重建完毕。".
RunOutcome RebuildOnce(Window& window, const RunContext& context = {});

// The lines of `text` longer than 5 bytes, in order, joined by CR LF, with
// no leading or trailing separator. A line ends at LF, and a CR just before
// that LF is dropped, so CR LF and LF sitemaps give the same list (an LF
// that is the second byte of a character ends nothing, and neither does a
// CR LF whose CR is one). Calls `processEvents`, when given, after every
// line, so that a window stays responsive over a large sitemap.
Text KeepLongLines(const Text& text, const std::function<void()>& processEvents = {});
// The same, reducing the text in its own storage instead of copying it.
Text KeepLongLines(Text&& text, const std::function<void()>& processEvents = {});

// Click on 按钮_重建静态缓存: saves the settings, runs RebuildOnce and then
// shows "重建完毕。" whatever the run's outcome, unless the window was
// closed meanwhile. A save that fails goes to the context's observer
// (OnSettingsNotSaved) and the run goes ahead.
RunOutcome OnRebuildButtonClick(Window& window, const RunContext& context = {});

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

// The port the context names, or the system's.
inline HttpPort& PortOf(const RunContext& context) {
  return context.http != nullptr ? *context.http : HttpPort::System();
}

// The request of a listed address, as FetchForRun(url, context, kAddress,
// userAgent) makes it, returning what it came back with; the observer gets
// the same result. `attempt` is 1 for the address's first request and
// counts its retries from 2.
RequestResult FetchAddressForRun(const Text& url, const RunContext& context,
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

#endif  // CACHE_REBUILDER_FORM_REBUILD_H_
