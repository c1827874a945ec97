// The commands of cache-rebuilder. Each returns the process's exit status.
//
// Box texts go to stdout, one UTF-8 line each, in the order the window
// shows them; diagnostics, progress and summaries go to stderr.
#ifndef CACHE_REBUILDER_APP_CLI_COMMANDS_H_
#define CACHE_REBUILDER_APP_CLI_COMMANDS_H_

#include "app/cli/options.h"
#include "form/rebuild.h"

namespace cr {

// Exit statuses.
constexpr int kExitCompleted = 0;     // run reached its end; fetch got a response
constexpr int kExitFailed = 1;        // no usable sitemap; fetch failure
constexpr int kExitUsage = 2;         // no site address; bad options
constexpr int kExitFailures = 3;      // run completed, but something failed
constexpr int kExitInterrupted = 130; // SIGINT (Ctrl-C) during `run`, `demo`, `fetch`
constexpr int kExitTerminated = 143;  // SIGTERM (closing the console on Windows)
// Any other signal that stops a run (SIGHUP, SIGUSR1) gives 128 + its number.

// A stopped run maps to the status of the signal that stopped it.
int ExitStatusFor(RunOutcome outcome);
// The status of a command ended by the interrupt flag: 128 + the signal's
// number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP, 138 for SIGUSR1).
int InterruptedExitStatus();

// One run as the rebuild button starts it, with the settings file saved
// only when options.save.
int RunCommand(const CliOptions& options);
// The continuous mode until interrupted; prints a summary on stderr.
int WatchCommand(const CliOptions& options);
// One WinHttpFetch; status on stderr, the result's bytes on stdout.
int FetchCommand(const CliOptions& options);
// A run against the bundled sample site; prints what the site received.
int DemoCommand(const CliOptions& options);
// Reads the site files of options.sitesDir: each error on stderr (status
// 2), or one line per site on stdout.
int CheckCommand(const CliOptions& options);
// The state directory's status.json, one line per site or as it stands.
int StatusCommand(const CliOptions& options);
// The daemon over options.sitesDir, keeping its state in options.stateDir,
// until SIGINT or SIGTERM.
int ServeCommand(const CliOptions& options);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_CLI_COMMANDS_H_
