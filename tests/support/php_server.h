// PHP's built-in web server on 127.0.0.1 for tests: the site's scripts,
// such as the cache-delete script, run as they would on a real site.
//
//   PhpServer php;
//   ASSERT_TRUE(php.Start(PhpServer::FixtureDir())) << php.error();
//   ... WinInetFetch(php.Url("/shanchu.php"), 1, "shanchuurl=...") ...
//   EXPECT_EQ(php.Received(), std::vector<std::string>{"..."});
//
// Start runs `php -S 127.0.0.1:PORT -t DOCROOT` (php found on PATH) on a
// free port, waits until it accepts connections and gives every script the
// environment variable CR_PHP_RECORD_FILE, a fresh file that the fixture
// scripts append what they received to. Stop ends the process by its PID.
// POSIX only; on other systems Start fails.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_PHP_SERVER_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_PHP_SERVER_H_

#include <string>
#include <vector>

namespace cr {

class PhpServer {
 public:
  PhpServer() = default;
  ~PhpServer();  // Stop()
  PhpServer(const PhpServer&) = delete;
  PhpServer& operator=(const PhpServer&) = delete;

  // tests/support/php in the source tree: the fixture scripts.
  static std::string FixtureDir();

  // Starts serving `docroot`. False, with error() saying why, when php is
  // not on PATH, the server exits or does not accept within 10 s, or it
  // already runs.
  bool Start(const std::string& docroot);
  // The same with a router script (php -S ... -t DOCROOT ROUTER) that sees
  // every request, also those for static files; empty means none.
  bool Start(const std::string& docroot, const std::string& router);
  // Ends the server (SIGTERM, then SIGKILL after 2 s) and waits for it.
  // Safe to call twice.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  const std::string& error() const { return error_; }

  // The path of the record file the scripts append to.
  const std::string& record_file() const { return record_file_; }
  // Every value the fixture scripts recorded so far, oldest first, as the
  // exact bytes they received (the file holds them hex-encoded, one a line).
  std::vector<std::string> Received() const;

 private:
  long pid_ = -1;
  int port_ = 0;
  std::string record_dir_;
  std::string record_file_;
  std::string error_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_PHP_SERVER_H_
