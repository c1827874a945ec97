// WinInetFetch: one HTTP request through the WinINet functions, returning
// the response body whatever its status, or the empty ByteSet on failure.
// Used for the cache-delete calls.
#ifndef CACHE_REBUILDER_HTTP_WININET_FETCH_H_
#define CACHE_REBUILDER_HTTP_WININET_FETCH_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "http/text/http_error.h"
#include "http/winhttp/request_guard.h"
#include "text/bytes.h"
#include "text/text.h"

namespace cr {

class WinInetApi;

// A root handle kept open across WinInetFetch calls, so that a series of
// requests to one server travels over one connection instead of one each.
// The first call that names it opens it, with that call's agent and proxy;
// a later call with another agent, proxy or WinInetApi opens a root handle
// of its own as usual. The destructor closes it, and with it every
// connection it kept; the api it was opened through must outlive it (calls
// without an api of their own use one that the root keeps).
class WinInetKeptRoot {
 public:
  WinInetKeptRoot();
  ~WinInetKeptRoot();
  WinInetKeptRoot(const WinInetKeptRoot&) = delete;
  WinInetKeptRoot& operator=(const WinInetKeptRoot&) = delete;

  // True once a call opened the root handle.
  bool open() const { return handle_ != nullptr; }

 private:
  friend class WinInetKeptRootAccess;
  WinInetApi* api_ = nullptr;
  void* handle_ = nullptr;
  Text key_;  // the agent and the proxy it was opened with
  std::unique_ptr<WinInetApi> ownApi_;  // for calls made without an api
};

struct WinInetFetchArgs {
  Text url;                    // with or without "http://" / "https://"
  int method = 0;              // outside 0..7 counts as 0 (GET)
  Text bodyText;               // used when bodyBytes is empty
  std::optional<Text> cookies; // in/out; supplied (even empty) switches
                               // WinINet's own cookie handling off
  Text cookiesOut;             // out
  Text headers;                // extra request lines separated by CRLF
  Text headersOut;             // out: raw response header block
  bool noRedirect = false;
  ByteSet bodyBytes;           // in/out: set to the bytes of bodyText when empty
  Text proxy;                  // host:port; empty means direct
  bool mergeCookies = true;
  bool completeHeaders = true;
  bool normalizeHeaders = true;
  bool socksProxy = false;
  // Outs that tell how the exchange went; WinINet itself reports no text.
  int statusOut = 0;           // the response's HTTP status; 0 without one
  HttpError errorOut = HttpError::kNone;  // the failure messageOut names
  Text messageOut;             // the status text ("200 OK") or one of the
                               // kWinInet... failure messages below

  // Bounds of our own, as for WinHttpFetch (see there).
  //
  // A discarded body is read to its end as it arrives and not kept: the
  // result is empty. The cache-delete calls only need the script to run.
  bool discardBody = false;
  // A kept body stops at this many bytes (below 1: kDefaultMaxBodyBytes).
  std::int64_t maxBodyBytes = kDefaultMaxBodyBytes;
  // The exchange, from the send to the last byte read, takes at most this
  // many seconds (below 1: kDefaultRequestSeconds).
  int maxSeconds = kDefaultRequestSeconds;
  // Once true (not owned; may be null) the request ends within a second.
  const StopFlag* stop = nullptr;
  // out: true when the body did not arrive whole: a read failed, or the
  // size limit, the deadline or the stop flag ended the reading. The
  // response itself may still have come (see headersOut).
  bool cutShortOut = false;
  // Not owned; null: the call opens and closes a root handle of its own.
  WinInetKeptRoot* keptRoot = nullptr;
};

// The failure messages of messageOut, in code page 936.
// The request could not be prepared (a handle not had, text refused).
extern const char kWinInetOpenFailedUtf8[];
// Nothing came back: not sent, refused, no response.
extern const char kWinInetNoResponseUtf8[];
// The response broke off before its end (statusOut keeps its status).
extern const char kWinInetReadFailedUtf8[];

// Without an api the call makes one of its own (with a kept root, the one
// that root keeps): its cookie store then lasts for the call alone.
ByteSet WinInetFetch(WinInetFetchArgs& args);
ByteSet WinInetFetch(WinInetFetchArgs& args, WinInetApi& api);
ByteSet WinInetFetch(const Text& url, int method = 0,
                     const Text& bodyText = Text());

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WININET_FETCH_H_
