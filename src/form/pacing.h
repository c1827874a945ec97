// The pacing of a run's requests beyond the designed pauses: the hold a
// server asks for with Retry-After, the --gentle pause, and the kept session
// and root handle through which a --keep-alive run's page requests and
// cache-delete calls keep their connections.
//
// One RunPacing lives for one run; the stages find it in their context. A
// stage entered without one (a test, or a front end calling a stage on its
// own) makes its own for its duration with RunScope.
#ifndef CACHE_REBUILDER_FORM_PACING_H_
#define CACHE_REBUILDER_FORM_PACING_H_

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "form/run_context.h"
#include "form/window.h"
#include "http/winhttp/fetch.h"
#include "http/wininet/fetch.h"
#include "text/text.h"

namespace cr {

// When the server may next be asked: the hold a Retry-After answer set.
// The window's handlers keep one for all the runs they start (main_form.h),
// so a hold asked for by the last page of one run also holds back the first
// request of the next, which the timer may start soon after.
class RequestHold {
 public:
  // Holds until `ms` from now; an earlier hold that ends later stays.
  void HoldFor(int ms);
  // The part of the hold still to go, in ms (0 when none); the hold is
  // then forgotten.
  int TakeMs();

 private:
  std::optional<std::chrono::steady_clock::time_point> until_;
};

class RunPacing {
 public:
  // `hold` (not owned) is the one the run's holds go to; null: the run's own.
  RunPacing(bool keepAlive, RequestHold* hold);
  RunPacing(const RunPacing&) = delete;
  RunPacing& operator=(const RunPacing&) = delete;

  // The session the run's page requests share, and the root handle its
  // cache-delete calls share; null without keep-alive.
  WinHttpKeptSession* keptSession() { return kept_.get(); }
  WinInetKeptRoot* keptRoot() { return keptRoot_.get(); }

  // The page request that just ended took `ms`.
  void RecordRequest(int ms) { lastRequestMs_ = ms; }
  int lastRequestMs() const { return lastRequestMs_; }

  // The next request waits until `ms` from now (RequestHold::HoldFor).
  void HoldNextRequest(int ms) { hold_->HoldFor(ms); }
  // What is left of the hold, which is then forgotten (RequestHold::TakeMs).
  int TakeHoldMs() { return hold_->TakeMs(); }

 private:
  std::unique_ptr<WinHttpKeptSession> kept_;
  std::unique_ptr<WinInetKeptRoot> keptRoot_;
  int lastRequestMs_ = 0;
  RequestHold ownHold_;
  RequestHold* hold_;
};

// The context of a stage, with a pacing state of the scope's own when the
// given context has none, and an HTTP port of its own (NewSystemPort, for
// the context's code page) when it names none: connections are kept within
// one port, so such a scope keeps its own pacing as well.
// The same for the fields: a context without them gets the window's
// controls (WindowFields), so that in a scope's context `fields` is never
// null. The one-argument form, for a caller that only makes requests,
// leaves the fields as the context has them.
class RunScope {
 public:
  RunScope(Window& window, const RunContext& context);
  explicit RunScope(const RunContext& context);
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  const RunContext& context() const { return context_; }

 private:
  // Declared first: the kept connections of the pacing close through it.
  std::unique_ptr<HttpPort> ownPort_;
  std::optional<RunPacing> own_;
  std::optional<WindowFields> windowFields_;
  RunContext context_;
};

// The User-Agent values each page is requested with: the context's list,
// or one empty value (the default request headers) when it is empty.
std::vector<Text> PageUserAgents(const RunContext& context);

// Called before every request of a run. Waits out a Retry-After hold, in
// slices of at most a second with pending events processed between them
// and the observer told what is left, so that the window stays responsive
// and a close (or Ctrl-C) ends the wait. False when the window was closed:
// the run then makes no further request.
bool ReadyForRequest(Window& window, const RunContext& context);

// The pause after a page request: the delay field (编辑_延时) read now, at least
// `floorMs`, and with `gentle` at least as long as that request took.
void PauseAfterPage(Window& window, int floorMs, const RunContext& context);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_PACING_H_
