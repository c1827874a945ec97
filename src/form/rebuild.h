// The rebuild run: one pass over the site's sitemap that requests every
// listed address so the site regenerates its static cache, followed by the
// column crawl (columns.h), and the click handler of the rebuild button.
// The sitemap reduction is in line_reduction.h, the request every stage
// makes in run_request.h. Progress reaches the front end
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

#include "form/line_reduction.h"
#include "form/run_context.h"
#include "form/run_request.h"
#include "form/window.h"
#include "text/text.h"

namespace cr {

// One rebuild run over the sitemap chosen by 选择_重建全部. Reports its two
// failures itself by message box ("请输入您的网址",
// "未获取到网址信息，请检查网址是否填写正确"); never shows "重建完毕。".
RunOutcome RebuildOnce(Window& window, const RunContext& context = {});

// Click on 按钮_重建静态缓存: saves the settings, runs RebuildOnce and then
// shows "重建完毕。" whatever the run's outcome, unless the window was
// closed meanwhile. A save that fails goes to the context's observer
// (OnSettingsNotSaved) and the run goes ahead.
RunOutcome OnRebuildButtonClick(Window& window, const RunContext& context = {});

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_REBUILD_H_
