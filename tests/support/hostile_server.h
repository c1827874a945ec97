// A misbehaving HTTP server on 127.0.0.1 for the fault tests: each path
// answers with one kind of hostile behaviour (dripping, endless, huge,
// reset, silent, lying about its length), every connection on a thread of
// its own so that one stuck client never holds the others. The server can
// be stopped and started again on the same port, as a site that goes down
// in the middle of a run and comes back.
//
//   HostileServer site;
//   ASSERT_TRUE(site.Start());
//   site.Route("/drip", HostileServer::Drip(1000));
//   ... request site.Url("/drip") ...
//
// Stop() ends every connection at once (its socket is shut down) and joins
// its thread; nothing outlives the server.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_HOSTILE_SERVER_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_HOSTILE_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cr {

class HostileServer {
 public:
  // One connection as a route sees it.
  class Connection {
   public:
    // False once the peer has gone or the server stops.
    virtual bool Send(const std::string& bytes) = 0;
    // Waits `ms`; false when the server stops meanwhile.
    virtual bool Wait(int ms) = 0;
    // Ends the connection with a reset instead of an orderly close.
    virtual void Reset() = 0;
    virtual ~Connection() = default;
  };
  using Behaviour = std::function<void(Connection&)>;

  HostileServer() = default;
  ~HostileServer();  // Stop()
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free one). False when it cannot.
  bool Start(int port = 0);
  void Stop();

  int port() const { return port_; }
  std::string Url(const std::string& path) const;

  // Requests for `path` get `behaviour`; other paths a 404.
  void Route(const std::string& path, Behaviour behaviour);
  // Request targets received so far, oldest first ("/a").
  std::vector<std::string> Targets() const;

  // ---- behaviours ----
  // A plain 200 answer with `body`.
  static Behaviour Plain(std::string body);
  // Headers announcing `length` bytes, then one byte every `interval_ms`.
  static Behaviour Drip(int interval_ms, std::int64_t length = 1 << 20);
  // A chunked body that never ends, sent as fast as it is taken.
  static Behaviour EndlessChunked();
  // A body of `length` bytes with a Content-Length, sent as fast as it is
  // taken.
  static Behaviour Huge(std::int64_t length);
  // Headers announcing 1 MB, `sent` bytes of it, then a reset.
  static Behaviour ResetMidBody(std::int64_t sent);
  // Reads the request and never answers (until the server stops).
  static Behaviour NeverAnswer();
  // Announces `announced` bytes, sends `body` and closes.
  static Behaviour WrongLength(std::int64_t announced, std::string body);

 private:
  void Accept();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::map<std::string, Behaviour> routes_;
  std::vector<std::string> targets_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

// Sets `flag` (a stop flag) on a thread of its own once `site` has had its
// first request (or after 30 s) and half a second more has passed: a stop
// raised while that request waits for its answer. Join what it returns.
template <typename Flag>
std::thread RaiseAfterFirstRequest(const HostileServer& site, Flag& flag) {
  return std::thread([&site, &flag] {
    for (int i = 0; i < 3000 && site.Targets().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    flag.store(true);
  });
}

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_HOSTILE_SERVER_H_
