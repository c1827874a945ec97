// What a run would do, without doing it: the sitemap(s) are fetched and
// filtered as the run would, and nothing else is requested. The plan
// lists the addresses, the cache-delete calls and the columns the run
// would probe, and bounds the run's time from its pauses.
#ifndef CACHE_REBUILDER_FORM_RUN_PLAN_H_
#define CACHE_REBUILDER_FORM_RUN_PLAN_H_

#include <cstdint>
#include <vector>

#include "form/run_context.h"
#include "form/sitemap_source.h"
#include "form/window.h"
#include "text/text.h"

namespace cr {

struct RunPlan {
  // kCompleted when the plan is complete; kNoSiteAddress and kNoSitemap
  // as the run would end (after the same boxes); kStopped when the
  // window was closed meanwhile.
  RunOutcome outcome = RunOutcome::kNoSitemap;
  AddressList list;
  Text script;                 // the cache-delete script; empty: no calls
  int cacheDeletes = 0;        // addresses that would get a call
  std::vector<Text> columns;   // column addresses, in order
  int pages = 0;               // 编辑_分页 now; each probe asks pages 1..pages
  int pagePauseMs = 0;         // after each address
  int columnPauseMs = 0;       // after each column page
  // Bounds of the run: a column's probes make 1 to 2 × pages requests,
  // and every page is requested once per User-Agent of the context.
  int64_t minRequests = 0;
  int64_t maxRequests = 0;
  int64_t minPauseMs = 0;      // time spent in pauses, without the requests
  int64_t maxPauseMs = 0;
};

// The plan of the run RebuildOnce(window, context) would make now. Shows
// the boxes that run would show for its two failures, but neither
// disables the rebuild button nor shows "重建完毕。".
RunPlan PlanRun(Window& window, const RunContext& context = {});

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_RUN_PLAN_H_
