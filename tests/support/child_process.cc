// Child server processes for tests (POSIX only; elsewhere this file is
// empty).
#include "support/child_process.h"

#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Starts, watches and ends child server processes with posix_spawnp, waitpid and signals, and
// probes loopback ports with plain sockets. A caller picks a port, passes it to the child in its
// arguments, waits for it to listen and later stops it. The process id is what links these calls,
// and it is good only until waitpid reaps the child, which both the waiting and the stopping can
// do.
extern char** environ;

namespace cr {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // Port 0 lets the kernel choose a free port; getsockname then reads back which one it was.
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool LoopbackAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

pid_t SpawnChild(const std::vector<std::string>& argv, const std::string& log,
                 char* const* envp, int* error) {
  // posix_spawnp takes pointers to writable characters, so args points into this copy, which must
  // stay unchanged until the spawn is done.
  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the open of descriptor 1: the actions run in the order they were added, and
  // stderr is to share the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                              envp != nullptr ? envp : environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (rc != 0) {
    if (error != nullptr) *error = rc;
    return -1;
  }
  return pid;
}

ChildStart WaitUntilListening(pid_t pid, const std::vector<int>& ports,
                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Asked before the ports are probed, so a child already gone is reported as exited even if
    // another process answers on its port.
    if (::waitpid(pid, &status, WNOHANG) == pid) return ChildStart::kExited;
    bool listening = true;
    for (int port : ports) {
      if (!LoopbackAccepts(port)) {
        listening = false;
        break;
      }
    }
    if (listening) return ChildStart::kListening;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child has not been reaped here, so the caller still has to stop it.
  return ChildStart::kTimedOut;
}

void StopChild(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Polls while the child runs; any other answer (it exited, or it is no
  // child of ours) ends the wait.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // With the grace used up, SIGKILL cannot be caught or ignored, so the wait after it may block.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace cr

#endif  // !_WIN32
