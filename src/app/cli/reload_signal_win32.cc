// Windows has no SIGHUP: the daemon reads its site files when it starts.
#include "app/cli/reload_signal.h"

namespace cr {

void InstallReloadHandler() {}

bool TakeReload() { return false; }

}  // namespace cr
