// The nginx test fixture (POSIX only; elsewhere Start() reports that it
// cannot run).
#include "support/nginx_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#endif

namespace cr {

const char kNginxPath[] = "/usr/sbin/nginx";

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifndef _WIN32

void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s->find(from, pos)) != std::string::npos;
       pos += to.size()) {
    s->replace(pos, from.size(), to);
  }
}

// A port nobody listens on right now. Another process could take it before
// nginx binds it; Start() then fails with nginx's own message.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Starts `argv` with stdin from /dev/null and stdout/stderr into `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Runs `argv` to its end; true when it exited with 0.
bool Run(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = Spawn(argv, log);
  if (pid < 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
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
  std::filesystem::path file = std::filesystem::path(root_) / path;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string NginxFixture::ErrorLog() const {
  return dir_.empty() ? std::string() : ReadWhole(dir_ + "/error.log");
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
  char dir_template[] = "/tmp/cr-nginx-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    *error = "cannot make a temporary directory";
    return false;
  }
  dir_ = dir_template;
  root_ = dir_ + "/root";
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  std::filesystem::create_directories(dir_ + "/tmp", ec);
  std::string log = dir_ + "/startup.log";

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
  port_ = FreePort();
  tls_port_ = FreePort();
  while (tls_port_ == port_) tls_port_ = FreePort();
  ReplaceAll(&conf, "@PREFIX@", dir_);
  ReplaceAll(&conf, "@ROOT@", root_);
  ReplaceAll(&conf, "@PORT@", std::to_string(port_));
  ReplaceAll(&conf, "@TLS_PORT@", std::to_string(tls_port_));
  ReplaceAll(&conf, "@EXTRA@", extra);
  {
    std::ofstream out(dir_ + "/nginx.conf", std::ios::trunc);
    out << conf;
  }

  pid_t pid = Spawn({kNginxPath, "-p", dir_, "-c", dir_ + "/nginx.conf", "-e",
                     dir_ + "/error.log"},
                    log);
  if (pid < 0) {
    *error = "cannot start nginx";
    return false;
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid_ = -1;
      *error = "nginx exited: " + ReadWhole(log) + ErrorLog();
      return false;
    }
    if (Accepts(port_) && Accepts(tls_port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "nginx did not open its ports: " + ErrorLog();
  Stop();
  return false;
}

void NginxFixture::Stop() {
  if (pid_ > 0) {
    pid_t pid = static_cast<pid_t>(pid_);
    ::kill(pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
    root_.clear();
  }
}

#endif  // _WIN32

}  // namespace cr
