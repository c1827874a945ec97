// Server processes the tests start as children of their own (nginx, PHP's
// built-in server, openssl s_server), and the loopback ports they listen
// on. A child starts with its output in a log file, is watched until its
// ports accept connections, and is ended by its process id.
//
// POSIX only: on other systems this header declares nothing.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_CHILD_PROCESS_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_CHILD_PROCESS_H_

#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace cr {

// A port on 127.0.0.1 that nobody listened on a moment ago, or 0 when none
// could be had. Another process may still take it before the caller does.
int FreeLoopbackPort();

// True when something accepts connections on 127.0.0.1:`port`.
bool LoopbackAccepts(int port);

// Starts `argv` (argv[0] a path, or a name looked up on PATH) with stdin
// from /dev/null and stdout and stderr appended to `log`, in the
// environment `envp` (this process's when null). Uses posix_spawn rather
// than fork: test processes run server threads. Returns the child's id, or
// -1 with *error (when given) set to the errno value of the failure.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::string& log,
                 char* const* envp = nullptr, int* error = nullptr);

enum class ChildStart { kListening, kExited, kTimedOut };

// Waits until every one of `ports` accepts connections, the child `pid`
// exits (it is then reaped), or `limit` has passed, whichever comes first.
ChildStart WaitUntilListening(pid_t pid, const std::vector<int>& ports,
                              std::chrono::milliseconds limit);

// Ends the child `pid`: SIGTERM, SIGKILL once `grace` has passed without
// it exiting, and waits for it.
void StopChild(pid_t pid, std::chrono::milliseconds grace);

}  // namespace cr

#endif  // !_WIN32

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_CHILD_PROCESS_H_
