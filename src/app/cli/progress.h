// Progress of the command line's runs: on a terminal, one status line on
// stderr that is redrawn in place, each part labelled: where the run is
// (address n of N), the elapsed time, an estimate of the time left while
// the addresses are requested, the last result and the current address.
#ifndef CACHE_REBUILDER_APP_CLI_PROGRESS_H_
#define CACHE_REBUILDER_APP_CLI_PROGRESS_H_

#include <chrono>
#include <cstdio>
#include <string>

#include "form/rebuild.h"
#include "form/run_report.h"
#include "text/text.h"

namespace cr {

class ProgressDisplay : public RunObserver {
 public:
  // Draws on `out` only when `draw` is true. `report` (the run's, fed
  // before this observer) gives the estimate of the time left; may be null.
  ProgressDisplay(bool draw, std::FILE* out, const RunReport* report = nullptr);

  void OnRunStart(const Text& site, bool wholeSite) override;
  void OnAddress(int index, int count, const Text& url) override;
  void OnRequest(const RequestResult& result) override;
  void OnCacheDelete(const Text& script, const Text& address) override;
  void OnRetryAfter(const Text& url, const Text& status, int delayMs) override;
  void OnRetryWait(int remainingMs) override;
  void OnRunEnd(RunOutcome outcome) override;
  // Prints one line on stderr for a named sitemap or when filters dropped
  // addresses ("addresses: 120 listed in 3 sitemaps, 5 excluded, ...").
  void OnAddressList(const AddressListSummary& summary) override;
  // Prints "sitemap URL: NOTE" on stderr, with or without the progress
  // line, for what was left out of a sitemap; a refusal is told with the
  // run's end (RunEndLines) or by the dry run.
  void OnSitemapNote(const Text& url, const std::string& note, bool refused) override;

  // Erases the status line so that other output starts on a clean line.
  void Clear();

 private:
  void Draw();

  bool draw_;
  std::FILE* out_;
  std::chrono::steady_clock::time_point start_;
  const RunReport* report_;
  bool lineShown_ = false;
  int waitLeftMs_ = 0;  // a Retry-After hold being waited out
  // Which stage of the run the last request belonged to.
  enum class Stage { kSitemap, kAddresses, kColumns };
  Stage stage_ = Stage::kSitemap;
  int index_ = 0;
  int count_ = 0;
  std::string url_;
  std::string status_;
};

// "42 s", "3 min 5 s", "2 h 10 min": a time as the progress line shows it.
std::string ProgressDuration(long long ms);

// True when `file` is a terminal.
bool IsTerminal(std::FILE* file);

// The columns a terminal shows UTF-8 text in: East Asian wide and
// full-width characters take two, other characters one.
int DisplayColumns(const std::string& utf8);
// The longest start of `utf8` that takes at most `columns` columns, cut
// only between characters.
std::string CutToColumns(const std::string& utf8, int columns);

// `text` as UTF-8 with control characters replaced by "?", so that bytes
// from a server or a sitemap cannot drive the terminal.
std::string PrintableUtf8(const Text& text);
// The same for text that is UTF-8 already.
std::string PrintableUtf8(std::string utf8);

// "120 listed in 3 sitemaps, 5 excluded, 15 beyond --limit, 100 to request".
std::string DescribeAddressList(const AddressListSummary& summary);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_CLI_PROGRESS_H_
