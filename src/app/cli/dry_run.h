// The dry run's listing: what a run would request, printed on stdout.
#ifndef CACHE_REBUILDER_APP_CLI_DRY_RUN_H_
#define CACHE_REBUILDER_APP_CLI_DRY_RUN_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "form/run_plan.h"

namespace cr {

// "850 ms", "12.3 s", "4 min 05 s", "2 h 07 min".
std::string FormatDuration(int64_t ms);

// The plan as text: the addresses, one a line indented by two spaces
// under "addresses (N):", the cache-delete calls, the columns with their
// page range, and the bounds of the run's requests and pauses. Every
// address is printed with its control characters as "?".
void PrintRunPlan(const RunPlan& plan, std::FILE* out);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_CLI_DRY_RUN_H_
