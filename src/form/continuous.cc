// The continuous mode's click and timer handlers and the timer period.
#include "form/continuous.h"

#include <climits>
#include <cmath>

#include "form/rebuild.h"
#include "system/codepage.h"

namespace cr {

namespace {
constexpr double kExtraPeriodMs = 600000;
}  // namespace

int ContinuousPeriodMs(int pages, int delayMs) {
  double period = std::trunc(static_cast<double>(pages) * delayMs + kExtraPeriodMs);
  // The timer takes a 32-bit period; a product beyond it gets the longest
  // period rather than a wrapped (possibly negative, i.e. stopped) one.
  if (period > INT_MAX) return INT_MAX;
  if (period < INT_MIN) return INT_MIN;
  return static_cast<int>(period);
}

void OnContinuousClick(Window& window, const RunContext& context) {
  window.SetDisabled(Control::一直重建, true);
  window.SetCaption(Control::一直重建,
                    Utf8ToText("静态缓存重建中，关闭软件才能停止重建……"));
  const StageFields fields(window, context.fields);
  window.SetTimerPeriod(Control::时钟1, ContinuousPeriodMs(fields->Pages(), fields->DelayMs()));
  if (!window.IsDisabled(Control::按钮_重建静态缓存)) RebuildOnce(window, context);
}

void OnContinuousTimer(Window& window, const RunContext& context) {
  if (!window.IsDisabled(Control::按钮_重建静态缓存)) RebuildOnce(window, context);
}

void EndContinuousMode(Window& window) {
  window.SetTimerPeriod(Control::时钟1, 0);
  window.SetDisabled(Control::一直重建, false);
  window.SetCaption(Control::一直重建, Utf8ToText("不停重建静态缓存"));
}

}  // namespace cr
