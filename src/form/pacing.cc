// Holds, pauses and the kept session of a run.
#include "form/pacing.h"

#include <algorithm>

#include "form/rebuild.h"
#include "system/desktop.h"

namespace cr {

namespace {
constexpr int kWaitSliceMs = 1000;
}  // namespace

void RequestHold::HoldFor(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, ms));
  if (!until_ || until > *until_) until_ = until;
}

int RequestHold::TakeMs() {
  if (!until_) return 0;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*until_ - std::chrono::steady_clock::now())
          .count();
  until_.reset();
  return left > 0 ? static_cast<int>(left) : 0;
}

RunPacing::RunPacing(bool keepAlive, RequestHold* hold)
    : hold_(hold != nullptr ? hold : &ownHold_) {
  if (keepAlive) {
    kept_ = std::make_unique<WinHttpKeptSession>();
    keptRoot_ = std::make_unique<WinInetKeptRoot>();
  }
}

RunScope::RunScope(Window& window, const RunContext& context) : RunScope(context) {
  if (context_.fields == nullptr) context_.fields = &windowFields_.emplace(window);
}

RunScope::RunScope(const RunContext& context) : context_(context) {
  if (context_.http == nullptr) {
    ownPort_ = NewSystemPort(context_.codePage);
    context_.http = ownPort_.get();
    context_.pacing = nullptr;
  }
  if (context_.pacing == nullptr) {
    own_.emplace(context_.keepAlive, context_.hold);
    context_.pacing = &*own_;
  }
}

std::vector<Text> PageUserAgents(const RunContext& context) {
  if (context.userAgents.empty()) return {Text()};
  return context.userAgents;
}

bool ReadyForRequest(Window& window, const RunContext& context) {
  if (RunStopped(window, context)) return false;
  if (context.pacing == nullptr) return true;
  // The time left is taken once and slept off in slices, so the wait ends
  // when it should whatever the desktop's pauses really take.
  int left = context.pacing->TakeHoldMs();
  if (left <= 0) return true;
  bool stopped = false;
  while (left > 0 && !stopped) {
    if (context.observer != nullptr) context.observer->OnRetryWait(left);
    const int slice = std::min(left, kWaitSliceMs);
    DesktopOf(context).SleepMs(slice);
    left -= slice;
    DesktopOf(context).ProcessEvents();
    stopped = RunStopped(window, context);
  }
  // Waited out in full; a stop that cut the wait short ends the run, whose
  // end tells the report how much of the hold it waited.
  if (!stopped && context.observer != nullptr) context.observer->OnRetryWait(0);
  return !stopped;
}

void PauseAfterPage(Window& window, int floorMs, const RunContext& context) {
  int pause = StageFields(window, context.fields)->DelayMs();
  if (pause < floorMs) pause = floorMs;
  if (context.gentle && context.pacing != nullptr) {
    pause = std::max(pause, context.pacing->lastRequestMs());
  }
  DesktopOf(context).SleepMs(pause);
}

}  // namespace cr
