// The program's own port to HTTP: one request in, one result out, with the
// status, the headers, the body and, when no complete response came, the
// kind of failure (http/text/http_error.h). A run takes its port with its
// other inputs (RunContext::http), so each run, each site and each test can
// have its own.
//
// NewSystemPort() makes a port over the system's two request layers: page
// requests through WinHttpFetch, cache-delete calls (kScriptPost) through
// WinInetFetch. Each such port has its own objects of both layers (handle
// tables, locks, the cache-delete layer's cookie store), so two ports share
// nothing; a front end makes one and hands it to its runs.
#ifndef CACHE_REBUILDER_HTTP_PORT_H_
#define CACHE_REBUILDER_HTTP_PORT_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "http/text/http_error.h"
#include "http/winhttp/request_guard.h"
#include "text/bytes.h"
#include "text/text.h"

namespace cr {

class WinHttpKeptSession;
class WinInetKeptRoot;

struct HttpRequest {
  enum class Kind {
    kPage,        // a GET through the page layer
    kScriptPost,  // a form POST of `body` through the cache-delete layer
  };
  Kind kind = Kind::kPage;
  Text url;
  Text body;       // kScriptPost: the form body
  Text userAgent;  // kPage; empty: the layer's default request headers
  // The body is read to its end and dropped: only the server needs it.
  bool discardBody = false;
  // The raw bytes of the body are wanted too (HttpResult::bytes).
  bool wantBytes = false;
  // False: the body is not made into text (HttpResult::text stays empty);
  // with wantBytes the bytes come as they were received.
  bool wantText = true;
  int maxSeconds = kDefaultRequestSeconds;
  std::int64_t maxBodyBytes = kDefaultMaxBodyBytes;  // kPage
  const StopFlag* stop = nullptr;  // not owned; may be null
  // Kept connections (not owned; null: the request opens its own).
  WinHttpKeptSession* keptSession = nullptr;  // kPage
  WinInetKeptRoot* keptRoot = nullptr;        // kScriptPost
  // Called where the page layer lets a window handle its events; may be
  // empty.
  std::function<void()> processEvents;
};

struct HttpResult {
  HttpError error = HttpError::kNone;
  int status = 0;  // the HTTP status number; 0 when no status line came
  // The status text ("200 OK") or the failure's text: what the operator
  // is shown for the request.
  Text message;
  Text headers;  // the raw response header block; empty without one
  Text text;     // the body as text; empty when discarded or on failure
  ByteSet bytes; // the body as received, when the request asked for it
  // How many times the request went out again on a new connection after a
  // kept one closed without answering.
  int resent = 0;

  // True when the request ended in a failure of its own rather than with
  // a status the server chose.
  bool transportFailed() const { return error != HttpError::kNone || status == 0; }
};

class HttpPort {
 public:
  virtual ~HttpPort() = default;
  // Makes the request and returns what came of it.
  virtual HttpResult Fetch(const HttpRequest& request) = 0;
};

// A new port over the system's request layers, whose Text (addresses,
// bodies, header blocks, page text) is in `codePage`. A request's kept
// session or kept root must have been used with this port alone.
std::unique_ptr<HttpPort> NewSystemPort(unsigned codePage);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_PORT_H_
