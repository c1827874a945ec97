// WinHttpFetch: one complete HTTP or HTTPS request through the WinHTTP
// functions, returning the response body as Text.
//
// Each call opens its own session, connection and request handles and closes
// them before it returns, unless the caller hands it a WinHttpKeptSession:
// then the call opens only its connection and request under that session,
// which keeps the connections to a server open for the next call. A failure is a numbered message in messageOut
// ("700 ..." to "713 ...") with an empty result; on success messageOut holds
// the status text such as "200 OK". Out-fields are written only where a
// response was read; otherwise they keep what the caller put there.
#ifndef CACHE_REBUILDER_HTTP_WINHTTP_FETCH_H_
#define CACHE_REBUILDER_HTTP_WINHTTP_FETCH_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "http/text/http_error.h"
#include "http/winhttp/request_guard.h"
#include "system/codepage.h"
#include "text/bytes.h"
#include "text/text.h"

namespace cr {

class WinHttpApi;

// A session kept open across WinHttpFetch calls, so that a series of
// requests to one server travels over one connection (one TLS handshake)
// instead of one connection each. The session is opened by the first call
// that names it, with that call's proxy; a later call with another proxy or
// another WinHttpApi opens a session of its own as usual. The destructor
// closes the session, and with it every connection it kept; the api the
// session was opened through must outlive it (calls without an api of
// their own use one that the session keeps).
class WinHttpKeptSession {
 public:
  WinHttpKeptSession();
  ~WinHttpKeptSession();
  WinHttpKeptSession(const WinHttpKeptSession&) = delete;
  WinHttpKeptSession& operator=(const WinHttpKeptSession&) = delete;

  // True once a call opened the session.
  bool open() const { return handle_ != nullptr; }

 private:
  friend class WinHttpKeptSessionAccess;
  WinHttpApi* api_ = nullptr;
  void* handle_ = nullptr;
  Text proxy_;
  std::unique_ptr<WinHttpApi> ownApi_;  // for calls made without an api
};

struct WinHttpFetchArgs {
  // The code page of every Text here, in and out: the program's. An api
  // handed to the call converts in the same one.
  unsigned codePage = kCodePageGbk;
  Text url;
  int method = 0;          // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS,
                           // 5 DELETE, 6 TRACE, 7 CONNECT; others GET
  Text bodyText;           // used when bodyBytes is empty
  Text cookies;            // in/out: rewritten by the cookie merge
  Text cookiesOut;         // out
  Text headers;            // extra request lines separated by CRLF
  Text headersOut;         // out: raw response header block
  bool noRedirect = false;
  Text userName;
  Text password;
  Text proxy;              // host:port; empty means a direct connection
  Text proxyUser;
  Text proxyPassword;
  int timeoutSeconds = 0;  // below 1 means 30 seconds
  Text locationOut;        // out
  Text messageOut;         // out: the status text or the failure's text
  HttpError errorOut = HttpError::kNone;  // out: the failure messageOut names
  int statusOut = 0;       // out: the status line's number, once headers came
  bool readFailedOut = false;  // out: set when reading the body failed
                               // ("713"), also when the status text then
                               // replaced that message
  ByteSet bodyOut;         // out: the body exactly as received
  int resentOut = 0;       // out: times the request went out again on a
                           // new connection after a kept one closed
                           // without answering (each a request on the
                           // wire); 0 where the platform does not say
  bool mergeCookies = true;
  bool completeHeaders = true;
  ByteSet bodyBytes;       // wins over bodyText when non-empty
  bool normalizeHeaders = true;

  // Bounds of our own, beside the platform's per-step timeouts.
  //
  // A discarded body is read to its end as it arrives and none of it is
  // kept: the result and bodyOut stay empty, everything else is as usual.
  // The run's page requests need only the server to produce the page.
  bool discardBody = false;
  // False: bodyOut stays empty, and a body without a NUL byte becomes the
  // result in its own storage instead of being held twice (a sitemap of
  // tens of megabytes); the result is the same either way. (A body with a
  // NUL is still held twice for a moment: its text is shorter than it.)
  bool wantBodyOut = true;
  // False: the body goes to bodyOut only and the result stays empty; it is
  // neither turned into Text nor re-decoded (a caller that wants the bytes
  // as they came).
  bool wantText = true;
  // A kept body stops at this many bytes (below 1: kDefaultMaxBodyBytes):
  // the request then ends as "713 读取数据失败!" with what it read.
  std::int64_t maxBodyBytes = kDefaultMaxBodyBytes;
  // The whole request, from the first byte sent to the last one read,
  // takes at most this many seconds (below 1: kDefaultRequestSeconds).
  int maxSeconds = kDefaultRequestSeconds;
  // Once this is true (not owned; may be null) the request ends within a
  // second; a signal handler may set it.
  const StopFlag* stop = nullptr;
  // Not owned; null: the call opens and closes a session of its own.
  WinHttpKeptSession* keptSession = nullptr;
  // Called where the steps let a window handle its events (after the
  // request, and after a page's declared character set was looked at);
  // empty: nothing is called.
  std::function<void()> processEvents;
};

// A read that fails, a body past maxBodyBytes, the deadline and the stop
// flag all leave "713 读取数据失败!" in messageOut; the other outputs are
// still made from the bytes read when the response headers can be had, so
// the caller sees both what arrived and that it is incomplete.
//
// Without an api the call makes one of its own for args.codePage (with a
// kept session, the one that session keeps), so that no two callers share
// a handle table.
Text WinHttpFetch(WinHttpFetchArgs& args);
Text WinHttpFetch(WinHttpFetchArgs& args, WinHttpApi& api);
// The call the rebuild run makes: every optional argument at its default.
Text WinHttpFetch(const Text& url);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WINHTTP_FETCH_H_
