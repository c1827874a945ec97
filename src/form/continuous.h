// The continuous mode: the button 一直重建 arms the timer 时钟1 and starts
// a run at once; every tick starts a further run unless one is in progress.
// The mode lasts until the program is closed or the window's stop control
// ends it (EndContinuousMode).
#ifndef CACHE_REBUILDER_FORM_CONTINUOUS_H_
#define CACHE_REBUILDER_FORM_CONTINUOUS_H_

#include "form/run_context.h"
#include "form/window.h"

namespace cr {

// The timer period for `pages` × `delayMs` + 600000 ms, formed in double and
// truncated toward zero. A period above the 32-bit range is clamped to
// 2147483647 (not wrapped); one below it to the smallest int, which the
// timer treats as stopped like any period of 0 or less.
int ContinuousPeriodMs(int pages, int delayMs);

// Click on 一直重建: disables it with the caption
// "静态缓存重建中，关闭软件才能停止重建……", sets the period of 时钟1 from
// 编辑_分页 and 编辑_延时, and runs RebuildOnce unless a run is in progress.
// Neither saves the settings nor shows "重建完毕。".
void OnContinuousClick(Window& window, const RunContext& context = {});

// Tick of 时钟1: RebuildOnce unless 按钮_重建静态缓存 is disabled (a tick
// during a run is dropped, not deferred).
void OnContinuousTimer(Window& window, const RunContext& context = {});

// Leaves the continuous mode: 时钟1 stopped, 一直重建 enabled again with its
// designed caption "不停重建静态缓存". A run in progress is not touched.
void EndContinuousMode(Window& window);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_CONTINUOUS_H_
