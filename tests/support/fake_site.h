// A site for the run tests that answers through the run's HTTP port instead
// of the wire: the same scripted routes as LoopbackServer (raw response
// bytes per path, a handler, a default answer, a delay before answering)
// and the same record of what was asked, but no socket, no thread and no
// request layer. What the request layers themselves do (the bytes on the
// wire, hostile servers) is tested against LoopbackServer instead.
//
//   FakeSite site;
//   site.Respond("/a", HttpResponse("HTTP/1.1 200 OK", {}, "hello"));
//   RunContext context;
//   context.http = &site;
//   ... run against site.Url("/") ...
//   EXPECT_EQ(RequestTargets(site), (std::vector<std::string>{"GET /a"}));
//
// The answer is made as the system port makes it from those bytes: the
// status and its text, the raw header block, the body cut at its
// Content-Length (a shorter body is a read that broke off, "713"), the
// page's text re-decoded from a declared character set, the window's
// events handled where the page layer lets it. An address without its
// scheme cannot be split ("701"); addresses outside the site, and every
// address once the site is stopped, cannot be sent ("711"), as to a server
// that refuses them. Requests may come from any thread.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_FAKE_SITE_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_FAKE_SITE_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/port.h"
#include "support/loopback_server.h"

namespace cr {

class FakeSite : public HttpPort {
 public:
  using Handler = LoopbackServer::Handler;

  // Always succeeds; there is nothing to set up. Kept so that a fixture
  // can start either kind of site.
  bool Start() { return true; }
  // Every later request gets no response, as from a server that is gone.
  void Stop();

  // An address of the site: a loopback address where nothing listens, so a
  // request that missed the port would be refused on this machine.
  std::string Url(const std::string& path) const { return Base() + path; }
  int port() const { return kPort; }

  void Respond(const std::string& path, std::string raw_response, RouteOptions options = {});
  void RespondWith(const std::string& path, Handler handler, RouteOptions options = {});
  void SetDefault(std::string raw_response);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

  HttpResult Fetch(const HttpRequest& request) override;

 private:
  HttpResult Answer(const HttpRequest& request);

  static constexpr int kPort = 9;  // discard: nothing serves it here
  static std::string Base() { return "http://127.0.0.1:" + std::to_string(kPort); }

  struct Route {
    Handler handler;
    RouteOptions options;
  };

  mutable std::mutex mu_;
  bool stopped_ = false;
  std::map<std::string, Route> routes_;
  std::string default_response_ =
      HttpResponse("HTTP/1.1 404 Not Found", {"Content-Type: text/plain"}, "not found");
  std::vector<RecordedRequest> requests_;
};

// The same helpers as for a LoopbackServer.
std::string SitemapResponse(const FakeSite& site, const std::vector<std::string>& paths);
std::vector<std::string> RequestTargets(const FakeSite& site);

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_FAKE_SITE_H_
