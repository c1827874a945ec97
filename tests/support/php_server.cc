// PHP's built-in server as a child process of the test, on a free loopback
// port, ended by its PID.
#include "support/php_server.h"

#include <fstream>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/child_process.h"

// Start runs `php -S` as a child and hands it the path of a record file through the environment;
// scripts append hex lines there and Received decodes them. The child and the files have separate
// lifetimes: Stop ends only the process, while the record file and server log stay until the
// destructor, so a test can still read them after Stop. A child that exits early is replaced by
// one on another port.
extern char** environ;
#endif

namespace cr {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

#ifndef _WIN32

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(2);

// Returns the first executable match in PATH order, or an empty string. Empty PATH entries are
// skipped rather than taken as the current directory.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t pos = 0;
  // For "/a:/b" the entries end at 2 and 5, so pos goes 0, 3, 6 and the loop stops past the size
  // of 5.
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

#endif  // _WIN32

}  // namespace

PhpServer::~PhpServer() {
  Stop();
#ifndef _WIN32
  // rmdir removes only an empty directory, so both files go first, after Stop has ended the
  // process that writes them.
  if (!record_dir_.empty()) {
    ::unlink(record_file_.c_str());
    ::unlink((record_dir_ + "/server.log").c_str());
    ::rmdir(record_dir_.c_str());
  }
#endif
}

std::string PhpServer::FixtureDir() {
  return std::string(CR_SOURCE_DIR) + "/tests/support/php";
}

std::string PhpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> PhpServer::Received() const {
  std::vector<std::string> out;
  std::ifstream in(record_file_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string bytes;
    // Each pair of digits makes one byte: "4a6F" gives 4*16+10 = 74 and 6*16+15 = 111, "Jo". A bad
    // digit ends the line but keeps the bytes before it, an odd last digit is ignored, and an
    // empty line yields an empty value.
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
      int hi = HexDigit(line[i]);
      int lo = HexDigit(line[i + 1]);
      if (hi < 0 || lo < 0) break;
      bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    out.push_back(bytes);
  }
  return out;
}

bool PhpServer::Start(const std::string& docroot) {
  return Start(docroot, std::string());
}

#ifdef _WIN32

bool PhpServer::Start(const std::string& /*docroot*/, const std::string& /*router*/) {
  error_ = "the PHP test server runs on POSIX systems only";
  return false;
}

void PhpServer::Stop() {}

#else

bool PhpServer::Start(const std::string& docroot, const std::string& router) {
  if (pid_ > 0) {
    error_ = "already running";
    return false;
  }
  const std::string php = FindOnPath("php");
  if (php.empty()) {
    error_ = "php not found on PATH (scripts/deps.sh installs php-cli)";
    return false;
  }
  char dir_template[] = "/tmp/cr_php_XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  record_dir_ = dir_template;
  record_file_ = record_dir_ + "/received.log";
  std::ofstream(record_file_, std::ios::binary).close();
  const std::string log_file = record_dir_ + "/server.log";

  // The child's environment: ours plus the record file.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited setting is left out, as a duplicate name would make it unclear which value the
    // child sees. 19 is the length of the prefix with its "=".
    if (std::strncmp(*e, "CR_PHP_RECORD_FILE=", 19) != 0) env_strings.push_back(*e);
  }
  env_strings.push_back("CR_PHP_RECORD_FILE=" + record_file_);
  // These pointers lead into env_strings, so that vector must be complete before they are taken
  // and must outlive the spawn. The null entry marks the end of the array.
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Only a child that exits early leads to another attempt; the other failures return at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A port that was free a moment ago; php may still lose a race for it,
    // and the next attempt tries another.
    const int port = FreeLoopbackPort();
    if (port == 0) {
      error_ = "no free port";
      return false;
    }
    std::vector<std::string> argv = {
        php, "-S", "127.0.0.1:" + std::to_string(port), "-t", docroot};
    if (!router.empty()) argv.push_back(router);
    int spawn_error = 0;
    const pid_t pid = SpawnChild(argv, log_file, envp.data(), &spawn_error);
    if (pid < 0) {
      error_ = std::string("posix_spawn: ") + std::strerror(spawn_error);
      return false;
    }
    // Set before the wait because Stop, called on a timeout, finds the child through pid_.
    pid_ = pid;
    port_ = port;

    const ChildStart start = WaitUntilListening(pid, {port}, kStartLimit);
    if (start == ChildStart::kListening) {
      error_.clear();
      return true;
    }
    if (start == ChildStart::kTimedOut) {
      // The child still runs here, so it has to be ended. The log named in the message survives,
      // as Stop leaves the directory alone.
      Stop();
      error_ = "php -S did not accept connections within 10 s; see " + log_file;
      return false;
    }
    // Most likely another process took the port first.
    pid_ = -1;
    port_ = 0;
    error_ = "php -S exited at start; see " + log_file;
  }
  // All three children exited; error_ keeps the message of the last one.
  return false;
}

void PhpServer::Stop() {
  if (pid_ <= 0) return;
  const pid_t pid = static_cast<pid_t>(pid_);
  // Cleared first, so a repeated call returns at the check above and never signals an old id.
  pid_ = -1;
  StopChild(pid, kStopGrace);
}

#endif  // _WIN32

}  // namespace cr
