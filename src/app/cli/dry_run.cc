// Printing the dry run's plan.
#include "app/cli/dry_run.h"

#include "app/cli/progress.h"

namespace cr {

// Turns a run plan into the dry run's text. PrintRunPlan writes the addresses, cache-delete calls,
// columns and estimate in that order and flushes the stream at the end. It takes its figures from
// the plan as they are and passes the pause bounds through FormatDuration, which picks the unit by
// size and drops the remainder in the two largest ranges.
std::string FormatDuration(int64_t ms) {
  char out[64];
  if (ms < 1000) {
    std::snprintf(out, sizeof out, "%lld ms", static_cast<long long>(ms));
  } else if (ms < 60 * 1000) {
    std::snprintf(out, sizeof out, "%.1f s", static_cast<double>(ms) / 1000.0);
  } else if (ms < 3600 * 1000) {
    // 245000 ms are 245 s, shown as "4 min 05 s".
    const long long s = ms / 1000;
    std::snprintf(out, sizeof out, "%lld min %02lld s", s / 60, s % 60);
  } else {
    // 7620000 ms are 127 minutes, shown as "2 h 07 min".
    const long long m = ms / 60000;
    std::snprintf(out, sizeof out, "%lld h %02lld min", m / 60, m % 60);
  }
  return out;
}

void PrintRunPlan(const RunPlan& plan, std::FILE* out) {
  const AddressListSummary& s = plan.list.summary;
  std::fprintf(out, "addresses (%d):\n", s.kept);
  // ArrayItem is counted from 1 here, up to and including the size.
  for (int i = 1; i <= ArraySize(plan.list.addresses); ++i) {
    std::fprintf(out, "  %s\n", PrintableUtf8(ArrayItem(plan.list.addresses, i)).c_str());
  }
  if (plan.cacheDeletes > 0) {
    std::fprintf(out, "cache-delete calls (%d, one before each address without \".html\") to %s\n",
                 plan.cacheDeletes, PrintableUtf8(plan.script).c_str());
  }
  if (plan.columns.empty()) {
    // A page count of 0 or below gets the wording of the last branch, as "_1/ to _0/" would name
    // no range.
    std::fprintf(out, "columns (0)\n");
  } else if (plan.pages > 0) {
    std::fprintf(out, "columns (%zu, pages _1/ to _%d/ each, walked up to twice):\n",
                 plan.columns.size(), plan.pages);
  } else {
    std::fprintf(out, "columns (%zu, none probed: the page count is %d):\n",
                 plan.columns.size(), plan.pages);
  }
  for (const Text& column : plan.columns) {
    std::fprintf(out, "  %s\n", PrintableUtf8(column).c_str());
  }
  std::fprintf(out,
               "estimate: %lld to %lld requests; pauses of %s to %s (%d ms after each "
               "address%s, %d ms after each column page), plus the time the requests take\n",
               static_cast<long long>(plan.minRequests), static_cast<long long>(plan.maxRequests),
               FormatDuration(plan.minPauseMs).c_str(), FormatDuration(plan.maxPauseMs).c_str(),
               plan.pagePauseMs, plan.cacheDeletes > 0 ? ", 100 ms after each cache-delete call" : "",
               plan.columnPauseMs);
  std::fflush(out);
}

}  // namespace cr
