// A real web server for tests: nginx on two free 127.0.0.1 ports, one plain
// and one TLS with a self-signed certificate made at start-up, serving a
// document root the test fills.
//
// Everything nginx writes (pid, logs, temp files, certificate) lives in a
// fresh directory under /tmp that Stop() removes. nginx runs in the
// foreground without a master process, so the fixture's child is nginx
// itself and Stop() ends exactly that process by its id.
//
// The routes of tests/support/nginx/nginx.conf.in: static files from the
// root, /moved-permanently and /moved-temporarily (301 and 302 to
// /index.html), /to-file (302 to a file: URL), /to-ftp (302 to ftp:),
// /set-cookie (a Set-Cookie header), and /chunked/... (files sent with
// chunked transfer coding). The TLS server serves the same root, with
// /moved-temporarily (302 to /index.html on itself) and /to-plain (302 to
// the plain server). Its certificate names IP address 127.0.0.1.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_NGINX_FIXTURE_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_NGINX_FIXTURE_H_

#include <string>
#include <vector>

namespace cr {

// Where nginx is expected (scripts/deps.sh installs it).
extern const char kNginxPath[];

class NginxFixture {
 public:
  NginxFixture() = default;
  ~NginxFixture();  // Stop()
  NginxFixture(const NginxFixture&) = delete;
  NginxFixture& operator=(const NginxFixture&) = delete;

  // Writes the configuration (with `extra_server_config` inside the plain
  // server block), makes the certificate, starts nginx and waits until both
  // ports accept connections. False with *error set when any of that fails
  // (nginx missing included).
  bool Start(std::string* error, const std::string& extra_server_config = "");
  // Ends nginx by its process id, waits for it, removes the directory.
  void Stop();

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  // "http://127.0.0.1:PORT" + path and "https://127.0.0.1:TLS_PORT" + path.
  std::string Url(const std::string& path) const;
  std::string TlsUrl(const std::string& path) const;
  // Creates (or replaces) a file under the document root; `path` is
  // relative to it, directories are made as needed.
  bool WriteFile(const std::string& path, const std::string& content) const;
  // The self-signed certificate of the TLS server (PEM).
  std::string CertificatePath() const { return dir_ + "/cert.pem"; }
  // The error log so far, for failure messages.
  std::string ErrorLog() const;
  // The requests served so far, oldest first, one per line:
  // "PORT CONNECTION METHOD URI \"USER-AGENT\" STATUS RESUMED", where
  // CONNECTION is nginx's serial number of the connection that carried the
  // request and RESUMED is "r" for a resumed TLS session, "." for a new one
  // and "-" on the plain server.
  std::vector<std::string> AccessLog() const;
  // The log once it holds at least `lines` lines, or as it stands after
  // `timeout_ms`: nginx writes a request's line just after the response has
  // gone out, so a client can see its answer before the line is there.
  std::vector<std::string> AccessLogOf(size_t lines, int timeout_ms = 10000) const;

 private:
  std::string dir_;
  std::string root_;
  int port_ = 0;
  int tls_port_ = 0;
  long pid_ = -1;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_NGINX_FIXTURE_H_
