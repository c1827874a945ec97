// The bundled sample site of `cache-rebuilder demo`: a tiny HTTP server on
// 127.0.0.1 (a port the system picks) serving two sitemaps, a few pages,
// two paginated columns whose pages repeat after a few, and a cache-delete
// script that answers POSTs. It records what it receives so the demo can
// show the operator what a run does to a site.
//
// One background thread serves one connection at a time, one request per
// connection; requests are capped in size and read with a timeout, so a
// stray client can neither exhaust memory nor hold the server.
#ifndef CACHE_REBUILDER_APP_CLI_DEMO_SITE_H_
#define CACHE_REBUILDER_APP_CLI_DEMO_SITE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cr {

class DemoSite {
 public:
  DemoSite() = default;
  ~DemoSite();  // Stop()
  DemoSite(const DemoSite&) = delete;
  DemoSite& operator=(const DemoSite&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving; false when the
  // socket could not be set up.
  bool Start();
  // Stops serving and joins the thread. Safe to call twice.
  void Stop();

  // "http://127.0.0.1:PORT/".
  std::string RootUrl() const;
  // The cache-delete script's address.
  std::string CacheDeleteUrl() const;

  // One line per request received, oldest first: "GET /news/" or, for the
  // cache-delete script, "POST /aepiwewoewowe.php shanchuurl=<address>".
  std::vector<std::string> Log() const;

 private:
  // Records the request and gives the raw response bytes.
  std::string Answer(const std::string& method, const std::string& target,
                     const std::string& body);
  void Serve();
  void ServeConnection(std::intptr_t fd);

  std::intptr_t listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_CLI_DEMO_SITE_H_
