// SIGHUP for `serve`: the signal that asks the daemon to read its site
// files again. Windows has no such signal; there the daemon re-reads only
// when it starts.
#ifndef CACHE_REBUILDER_APP_CLI_RELOAD_SIGNAL_H_
#define CACHE_REBUILDER_APP_CLI_RELOAD_SIGNAL_H_

namespace cr {

// Catches SIGHUP from now on (instead of ending the process).
void InstallReloadHandler();
// True once for every SIGHUP (or several that came close together).
bool TakeReload();

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_CLI_RELOAD_SIGNAL_H_
