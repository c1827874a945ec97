// The command line of cache-rebuilder: its commands, their options, and the
// checks every value passes before it reaches a field or a request.
//
// Values arrive as UTF-8 and are turned into Text (code page 936) here; a
// value that is not UTF-8, holds CR or LF, or has characters code page 936
// cannot hold is refused, so what the run requests is exactly what was
// typed. Options take their value as the next argument or after "=".
#ifndef CACHE_REBUILDER_APP_CLI_OPTIONS_H_
#define CACHE_REBUILDER_APP_CLI_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "form/failure_threshold.h"
#include "system/codepage.h"
#include "text/text.h"

namespace cr {

enum class CliCommand { kRun, kWatch, kFetch, kDemo, kCheck, kStatus, kServe, kHelp, kVersion };
enum class CliMode { kAsSaved, kAll, kToday };

struct CliOptions {
  CliCommand command = CliCommand::kHelp;
  // The code page of the program's Text (not an option: main chooses it).
  unsigned codePage = kCodePageGbk;
  // With kHelp: the command whose options to list, or kHelp for all.
  CliCommand helpFor = CliCommand::kHelp;

  // run, watch, demo: field values (Text) that replace the loaded ones.
  std::optional<Text> site;          // 您的网址
  std::optional<Text> interfaceUrl;  // 接口地址
  std::optional<Text> delay;         // 编辑_延时
  std::optional<Text> pages;         // 编辑_分页
  CliMode mode = CliMode::kAsSaved;
  std::optional<std::string> settingsPath;  // path bytes as given
  bool save = false;
  bool quiet = false;
  // run, watch, fetch: the most one request may take, in seconds; 0 keeps
  // the default.
  int maxSeconds = 0;
  // run, watch: politeness (RunContext).
  bool gentle = false;
  bool keepAlive = false;
  std::vector<Text> userAgents;  // in the order given
  // run, watch: the run report.
  std::optional<std::string> reportPath;  // --report, path bytes as given
  std::optional<std::string> logPath;     // --log, path bytes as given
  bool allowFailures = false;             // run: exit 0 despite failures
  // run, watch: how many failures a run may have (--max-failures), and how
  // many more times a failed page request is made (--retries).
  FailureThreshold maxFailures;
  int retries = 0;
  // run, watch: where the addresses come from and which are kept.
  std::optional<Text> sitemap;       // --sitemap URL
  std::vector<Text> exclude;         // --exclude REGEX, in order
  int limit = -1;                    // --limit N; below 0 none
  bool dryRun = false;               // --dry-run

  // check, serve: the directory of site files; status, serve: the state
  // directory (path bytes as given).
  std::optional<std::string> sitesDir;
  std::optional<std::string> stateDir;
  bool json = false;  // status --json
  int jobs = 16;      // serve --jobs

  // fetch
  int method = 0;  // WinHttpFetchArgs::method
  Text body;
  Text headers;    // the --header lines joined by CR LF
  bool noRedirect = false;
  Text proxy;
  int timeoutSeconds = 0;
  bool decoded = false;  // print the run's reading of the body, not its bytes
  Text url;
};

struct CliParse {
  bool ok = false;
  std::string error;  // UTF-8, for stderr, when !ok
  CliOptions options;
};

// Parses argv[1..argc-1]. Never throws and never reads past argc.
CliParse ParseCommandLine(int argc, const char* const* argv);

// The usage text (UTF-8), ending in a newline: one synopsis per command,
// at the head of the full --help.
std::string UsageText();

// What follows a usage error (UTF-8), ending in a newline: the synopsis
// of `command` and a pointer to its --help; for kHelp (no command, or an
// unknown one) the commands' names and a pointer to --help.
std::string UsageHint(CliCommand command);

// The text of --help (UTF-8), ending in a newline: for one command its
// synopsis, what it does and its options with units and defaults; for
// kHelp every command. `settingsFile` is named as the file in use where
// the command reads one.
std::string HelpText(CliCommand helpFor, const std::string& settingsFile);

// The WinHttpFetchArgs method index of an HTTP verb (any letter case), or
// -1 for a verb the fetch does not know.
int MethodIndex(const std::string& verb);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& s);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_CLI_OPTIONS_H_
