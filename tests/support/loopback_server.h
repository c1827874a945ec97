// A scripted HTTP server on 127.0.0.1 for tests.
//
// Each test starts its own server on a port the system picks, tells it the
// exact bytes to send for each request target, and afterwards reads back the
// raw bytes of every request it received. One background thread accepts and
// serves connections one after another; each connection carries one request
// and is closed after the answer, so a client never reuses a connection.
//
//   LoopbackServer server;
//   ASSERT_TRUE(server.Start());
//   server.Respond("/a", HttpResponse("HTTP/1.1 200 OK", {}, "hello"));
//   ... fetch server.Url("/a") ...
//   ASSERT_EQ(server.Requests().size(), 1u);
//
// Nothing here is thread-affine: routes may be changed while the server
// runs, and the server never blocks longer than a route's scripted delay
// (interrupted by Stop) or its read timeout on a silent client.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_LOOPBACK_SERVER_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_LOOPBACK_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cr {

// One request as it arrived on the wire.
struct RecordedRequest {
  std::string method;        // "GET"
  std::string target;        // request-target as sent, e.g. "/a?x=1"
  std::string version;       // "HTTP/1.1"
  std::string header_block;  // the header lines after the request line,
                             // each with its CRLF, without the blank line
  std::string body;          // decoded body (Content-Length or chunked)
  std::string raw;           // every byte read for this request

  // Value of the first header named `name` (ignoring case), trimmed of
  // surrounding spaces; empty when there is none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The header names in the order they were sent.
  std::vector<std::string> HeaderNames() const;
};

// How a route answers.
struct RouteOptions {
  // Wait this long after reading the request before sending anything (cut
  // short when the client closes meanwhile).
  int delay_ms = 0;
  // Read the request, then close the connection without sending a byte.
  bool close_without_answer = false;
  // After sending the response, keep the connection open this long before
  // closing it (a stalled transfer when the response announces more bytes
  // than it holds).
  int hold_open_ms = 0;
};

// Builds raw response bytes: `status_line` ("HTTP/1.1 200 OK"), each header
// line, a "Content-Length" line for the body unless the headers carry
// Content-Length or Transfer-Encoding, a blank line and the body. Lines end
// in CRLF; header strings are given without one.
std::string HttpResponse(const std::string& status_line,
                         const std::vector<std::string>& headers,
                         const std::string& body);
// `body` in chunked transfer coding, split into pieces of `piece` bytes.
std::string ChunkedBody(const std::string& body, size_t piece);

class LoopbackServer {
 public:
  using Handler = std::function<std::string(const RecordedRequest&)>;

  LoopbackServer();
  ~LoopbackServer();  // Stop()
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving. False when the
  // socket could not be set up (or the server already runs).
  bool Start();
  // Stops accepting, interrupts any scripted delay, joins the thread.
  // Safe to call twice.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;

  // Requests whose target equals `path` get exactly `raw_response`. A
  // target in absolute form ("http://host:port/p", as sent to a proxy)
  // matches the route of its path "/p" when it has no route of its own.
  void Respond(const std::string& path, std::string raw_response,
               RouteOptions options = {});
  // The answer is computed per request (e.g. a count or an echo).
  void RespondWith(const std::string& path, Handler handler,
                   RouteOptions options = {});
  // The answer for targets without a route; initially a 404 with a short
  // body.
  void SetDefault(std::string raw_response);

  // A copy of every request received so far, oldest first.
  std::vector<RecordedRequest> Requests() const;
  // Waits until at least `n` requests have been received; false on timeout.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Forgets the recorded requests.
  void ClearRequests();

 private:
  struct Route {
    Handler handler;
    RouteOptions options;
  };

  void Serve();
  void ServeConnection(std::intptr_t fd);
  // Sleeps up to `ms` or until Stop; true when the full time passed.
  bool Pause(int ms);
  // Waits `ms` unless the peer closes or Stop is called (then false).
  bool WaitWhilePeerListens(std::intptr_t fd, int ms);
  bool FindRoute(const std::string& target, Route* route) const;

  std::intptr_t listen_fd_ = -1;  // a socket on every platform
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::string default_response_;
  std::vector<RecordedRequest> requests_;
};

// A site's sitemap file as `server` serves it: a 200 text/plain answer
// listing server.Url(p) for each of `paths`, one a CRLF-ended line.
std::string SitemapResponse(const LoopbackServer& server,
                            const std::vector<std::string>& paths);
// "METHOD TARGET" of every request `server` received, oldest first.
std::vector<std::string> RequestTargets(const LoopbackServer& server);

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_LOOPBACK_SERVER_H_
