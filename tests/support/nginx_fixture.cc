// The nginx test fixture (POSIX only; elsewhere Start() reports that it
// cannot run).
#include "support/nginx_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/child_process.h"
#endif

namespace cr {

// Start builds a private directory under /tmp, has openssl make a certificate there, fills the
// placeholders of the configuration template, and runs nginx as a child until both ports answer.
// dir_, root_ and pid_ hold the fixture's state: file access needs a directory, and Stop resets
// all three. The logs are read from disk on each call, so a test must fetch them before Stop
// deletes the directory.
const char kNginxPath[] = "/usr/sbin/nginx";

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file; Start relies
// on this to notice an absent template.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifndef _WIN32

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again: "a" to "aa" in "xa" gives "xaa" and continues at 3, the end. `from` must not be
// empty, since it would match at every position.
void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s->find(from, pos)) != std::string::npos;
       pos += to.size()) {
    s->replace(pos, from.size(), to);
  }
}

// Runs `argv` to its end; true when it exited with 0.
bool Run(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = SpawnChild(argv, log);
  if (pid < 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal has no exit code, so WIFEXITED is tested first and such an end
  // counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif  // !_WIN32

}  // namespace

NginxFixture::~NginxFixture() { Stop(); }

std::string NginxFixture::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxFixture::TlsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
}

bool NginxFixture::WriteFile(const std::string& path,
                             const std::string& content) const {
  if (root_.empty()) return false;
  // `path` must be relative: operator/ drops root_ when its right side is absolute.
  std::filesystem::path file = std::filesystem::path(root_) / path;
  std::error_code ec;
  // The error code is not checked here because a directory that could not be made shows up as a
  // failed open below.
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string NginxFixture::ErrorLog() const {
  return dir_.empty() ? std::string() : ReadWhole(dir_ + "/error.log");
}

std::vector<std::string> NginxFixture::AccessLogOf(size_t lines, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::string> log = AccessLog();
  // The log is read once before the clock matters, so a timeout of 0 still returns its present
  // state. The result may hold fewer lines than asked for after a timeout, or more if further
  // requests were logged.
  while (log.size() < lines && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = AccessLog();
  }
  return log;
}

std::vector<std::string> NginxFixture::AccessLog() const {
  std::vector<std::string> lines;
  if (dir_.empty()) return lines;
  std::istringstream in(ReadWhole(dir_ + "/access.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

#ifdef _WIN32

bool NginxFixture::Start(std::string* error, const std::string&) {
  *error = "the nginx fixture runs on POSIX systems only";
  return false;
}

void NginxFixture::Stop() {}

#else

bool NginxFixture::Start(std::string* error, const std::string& extra) {
  if (pid_ > 0) {
    *error = "already running";
    return false;
  }
  if (::access(kNginxPath, X_OK) != 0) {
    *error = std::string(kNginxPath) + " is missing (scripts/deps.sh installs nginx-light)";
    return false;
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/cr-nginx-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    *error = "cannot make a temporary directory";
    return false;
  }
  // From here on Stop has a directory to remove, even if a later step of Start fails.
  dir_ = dir_template;
  root_ = dir_ + "/root";
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  std::filesystem::create_directories(dir_ + "/tmp", ec);
  std::string log = dir_ + "/startup.log";

  // -nodes leaves the key unencrypted, so nginx can load it without a passphrase. The
  // subjectAltName entry is there because clients check an IP address against that field.
  if (!Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
           log)) {
    *error = "openssl could not make a certificate: " + ReadWhole(log);
    return false;
  }

  std::string conf =
      ReadWhole(std::string(CR_SOURCE_DIR) + "/tests/support/nginx/nginx.conf.in");
  if (conf.empty()) {
    *error = "tests/support/nginx/nginx.conf.in is missing";
    return false;
  }
  // Another process could take a port before nginx binds it; Start() then
  // fails with nginx's own message.
  port_ = FreeLoopbackPort();
  tls_port_ = FreeLoopbackPort();
  while (tls_port_ == port_) tls_port_ = FreeLoopbackPort();
  ReplaceAll(&conf, "@PREFIX@", dir_);
  ReplaceAll(&conf, "@ROOT@", root_);
  ReplaceAll(&conf, "@PORT@", std::to_string(port_));
  ReplaceAll(&conf, "@TLS_PORT@", std::to_string(tls_port_));
  // The extra text goes in last, so placeholders inside it stay as written.
  ReplaceAll(&conf, "@EXTRA@", extra);
  {
    // The enclosing block closes the stream, which puts the whole configuration on disk before
    // nginx opens it.
    std::ofstream out(dir_ + "/nginx.conf", std::ios::trunc);
    out << conf;
  }

  pid_t pid = SpawnChild({kNginxPath, "-p", dir_, "-c", dir_ + "/nginx.conf",
                          "-e", dir_ + "/error.log"},
                         log);
  if (pid < 0) {
    *error = "cannot start nginx";
    return false;
  }
  // Stored before the wait, so that Stop can end the child if the ports never open.
  pid_ = pid;
  switch (WaitUntilListening(pid, {port_, tls_port_}, std::chrono::seconds(10))) {
    case ChildStart::kListening:
      return true;
    case ChildStart::kExited:
      // The child is already gone; clearing the id keeps Stop from signalling it and lets Start be
      // called again.
      pid_ = -1;
      *error = "nginx exited: " + ReadWhole(log) + ErrorLog();
      return false;
    case ChildStart::kTimedOut:
      break;
  }
  *error = "nginx did not open its ports: " + ErrorLog();
  // Stop comes after the message is built because it deletes the error log quoted there.
  Stop();
  return false;
}

// The child is ended before its directory is removed, since it writes there while it runs. Both
// parts clear their state, so a second call does nothing.
void NginxFixture::Stop() {
  if (pid_ > 0) {
    StopChild(static_cast<pid_t>(pid_), std::chrono::seconds(5));
    pid_ = -1;
  }
  if (!dir_.empty()) {
    // With an error code remove_all reports a failed removal without throwing, which matters
    // because the destructor calls Stop.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
    root_.clear();
  }
}

#endif  // _WIN32

}  // namespace cr
