// Runs the built cache-rebuilder binary for the command-line tests: its
// stdout and stderr captured apart, its exit status, a hard time limit
// (the child is killed by its PID past it), and an optional moment at which
// the test sends it SIGINT.
#ifndef CACHE_REBUILDER_TESTS_APP_CLI_PROCESS_H_
#define CACHE_REBUILDER_TESTS_APP_CLI_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cr {

struct CliResult {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;
  std::string err;
  bool timedOut = false;
  // stdout split at "\n" (the last, empty piece dropped).
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(out);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
};

inline std::string CliBinary() { return std::string(CR_BINARY_DIR) + "/cache-rebuilder"; }

// `interruptWhen` is polled every 10 ms while the child runs; the first
// time it returns true the child gets SIGINT.
inline CliResult RunCli(const std::vector<std::string>& args, int timeoutMs = 60000,
                        std::function<bool()> interruptWhen = nullptr) {
  CliResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return result;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  std::vector<std::string> argvStore = {CliBinary()};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool interrupted = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (!interrupted && interruptWhen && interruptWhen()) {
      interrupted = true;
      kill(pid, SIGINT);
    }
    if (poll(fds, 2, 10) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory for one test under the build tree, emptied first.
inline std::string CliScratchDir(const std::string& name) {
  const std::string dir = std::string(CR_BINARY_DIR) + "/cli_test_tmp/" + name;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

// Runs the binary with a terminal of `columns` columns as its stdin, stdout
// and stderr; returns everything it wrote there (in `out`) and its exit
// status.
inline CliResult RunCliOnTerminal(const std::vector<std::string>& args, int timeoutMs = 60000,
                                  unsigned short columns = 200) {
  CliResult result;
  std::vector<std::string> argvStore = {CliBinary()};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd p{master, POLLIN, 0};
  while (true) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&p, 1, 10) < 0) break;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

// What a measured child did: its ending, its peak resident memory (from the
// kernel's accounting of the child, read by wait4) and how long after the
// signal it ended.
struct CliMeasure {
  int status = -1;        // exit status; -1 when ended by a signal
  int endSignal = 0;      // the signal that ended it, if one did
  bool timedOut = false;  // killed by its PID past the time limit
  long peakRssKb = 0;
  long long wallMs = 0;
  long long signalToExitMs = -1;  // -1 when no signal was sent
  std::string err;
};

// Runs the binary with stdout to /dev/null and stderr captured. When
// `signalWhen` first returns true (polled every 10 ms) the child gets
// `signal`.
inline CliMeasure RunCliMeasured(const std::vector<std::string>& args, int timeoutMs,
                                 int signal = 0, std::function<bool()> signalWhen = nullptr) {
  using Clock = std::chrono::steady_clock;
  CliMeasure m;
  int errPipe[2];
  if (pipe(errPipe) != 0) return m;
  std::vector<std::string> argvStore = {CliBinary()};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
    }
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(errPipe[1]);
  if (pid < 0) {
    close(errPipe[0]);
    return m;
  }
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
  Clock::time_point signalled{};
  bool sent = false;
  int wstatus = 0;
  rusage usage{};
  for (;;) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0) {
      m.err.append(buffer, static_cast<size_t>(n));
    }
    const pid_t done = wait4(pid, &wstatus, WNOHANG, &usage);
    if (done == pid) break;
    if (Clock::now() > deadline && !m.timedOut) {
      m.timedOut = true;
      kill(pid, SIGKILL);
    }
    if (!sent && signal != 0 && signalWhen && signalWhen()) {
      sent = true;
      signalled = Clock::now();
      kill(pid, signal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Clock::time_point end = Clock::now();
  char buffer[4096];
  ssize_t n;
  while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0) m.err.append(buffer, static_cast<size_t>(n));
  close(errPipe[0]);
  if (WIFEXITED(wstatus)) m.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) m.endSignal = WTERMSIG(wstatus);
  m.peakRssKb = usage.ru_maxrss;
  m.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  if (sent) {
    m.signalToExitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - signalled).count();
  }
  return m;
}

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_APP_CLI_PROCESS_H_
