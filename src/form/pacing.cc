// Holds, pauses and the kept session of a run.
#include "form/pacing.h"

#include <algorithm>

#include "form/rebuild.h"
#include "system/desktop.h"

namespace cr {

namespace {
constexpr int kWaitSliceMs = 1000;
}  // namespace

RunPacing::RunPacing(bool keepAlive) {
  if (keepAlive) {
    kept_ = std::make_unique<WinHttpKeptSession>();
    keptRoot_ = std::make_unique<WinInetKeptRoot>();
  }
}

void RunPacing::HoldNextRequest(int ms) {
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(std::max(0, ms));
  if (!holdUntil_ || until > *holdUntil_) holdUntil_ = until;
}

int RunPacing::TakeHoldMs() {
  if (!holdUntil_) return 0;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*holdUntil_ - Clock::now()).count();
  holdUntil_.reset();
  return left > 0 ? static_cast<int>(left) : 0;
}

RunScope::RunScope(const RunContext& context) : context_(context) {
  if (context_.pacing == nullptr) {
    own_.emplace(context_.keepAlive);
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
  while (left > 0) {
    if (context.observer != nullptr) context.observer->OnRetryWait(left);
    const int slice = std::min(left, kWaitSliceMs);
    SleepMs(slice);
    left -= slice;
    ProcessEvents();
    if (RunStopped(window, context)) return false;
  }
  return true;
}

void PauseAfterPage(Window& window, int floorMs, const RunContext& context) {
  int pause = TextToInt(window.GetControlText(Control::编辑_延时));
  if (pause < floorMs) pause = floorMs;
  if (context.gentle && context.pacing != nullptr) {
    pause = std::max(pause, context.pacing->lastRequestMs());
  }
  SleepMs(pause);
}

}  // namespace cr
