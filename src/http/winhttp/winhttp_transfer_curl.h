// One WinHTTP request's transfer over libcurl: the hops of a request from
// the send to the last body byte. Used by the libcurl form of WinHttpApi.
#ifndef CACHE_REBUILDER_HTTP_WINHTTP_WINHTTP_TRANSFER_CURL_H_
#define CACHE_REBUILDER_HTTP_WINHTTP_WINHTTP_TRANSFER_CURL_H_

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cr {

struct TransferSettings {
  bool secure = false;
  std::string host;    // host name, or an IPv6 literal in brackets
  int port = 0;
  std::string target;  // request-target bytes, already escaped
  std::string verb;
  // The request header lines; null when there are none. Never changed
  // once set (the requests of a thread that send the same block share it):
  // a change makes a new list.
  std::shared_ptr<const std::vector<std::string>> header_lines;
  std::string body;
  // The caller throws the body away: its bytes are counted, not kept, and
  // Read writes none of them.
  bool discard_body = false;
  bool follow_redirects = true;
  bool cookies_enabled = true;
  bool server_auth = false;
  std::string user, password;  // bytes for Basic
  bool proxy_auth = false;
  std::string proxy_user, proxy_password;
  std::string proxy_list;      // empty: direct
  // The session's connection cache (not owned): a connection left open by
  // one request of the session serves its next request to the same server.
  // Null: each connection closes with the hop it served, or with the
  // transfer after a same-server redirect it was kept for.
  CURLSH* connection_cache = nullptr;
  // Milliseconds; 0 or less means no limit of our own.
  int resolve_ms = 0, connect_ms = 60000, send_ms = 30000, receive_ms = 30000;
  // Once true (set from another thread), every wait ends and the transfer
  // counts as broken. May be null; must outlive the transfer.
  const std::atomic<bool>* cancelled = nullptr;
};

class CurlTransfer {
 public:
  explicit CurlTransfer(TransferSettings&& settings);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Connects the first hop (TLS included) and starts the request. False
  // when the name does not resolve, nothing answers, the certificate or
  // handshake fails, or a proxy refuses the tunnel.
  bool Send();
  // Waits for the headers of the last hop, following redirects when
  // allowed. False on timeout, a broken connection, or a redirect that
  // must not be followed (another scheme than HTTP/HTTPS, too many hops).
  bool Receive();
  // Bytes ready to read (waiting for some); 0 at the end of the body, 1
  // when the transfer broke with nothing left, so that Read reports it.
  bool Available(std::uint32_t* n);
  // Up to `n` bytes (counted, `buffer` untouched, when the body is
  // discarded); false when the transfer broke before any were ready.
  bool Read(void* buffer, std::uint32_t n, std::uint32_t* read);

  // The last hop's status line and header lines, each ending in CRLF, and
  // one more CRLF; empty before Receive succeeded.
  const std::string& raw_headers() const { return raw_headers_; }
  // Times libcurl sent a hop's request again on a new connection after
  // the kept one it went out on closed without an answer.
  int resends() const { return resends_; }
  bool received() const { return received_; }

 private:
  using Clock = std::chrono::steady_clock;

  bool StartHop();
  void EndHop();
  // Runs the transfer until `done()` or the end of the transfer or
  // `idle_ms` without progress (0: no limit). True when `done()` holds.
  // `wait_first`: the driver has just stepped and nothing has touched the
  // transfer since, so the first pass waits for the sockets (libcurl's
  // poll ends early for a timer of its own) instead of stepping again for
  // nothing.
  template <typename Pred>
  bool Drive(Pred done, int idle_ms, bool wait_first = false);
  // One pass of the thread's driver, each finished transfer told; false
  // when the driver failed (this transfer then counts as ended).
  bool Step();
  // Lets a hop held at the end of its headers go on.
  void Release();
  // Moves to the Location of a finished redirect response. False when it
  // must not be followed; *follow false when the response stands as it is.
  bool NextHop(bool* follow);

  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnBody(char* data, size_t size, size_t n, void* self);
  static int OnPrereq(void* self, char*, char*, int, int);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t,
                        curl_off_t);

  TransferSettings s_;
  // Where the request first went (its credentials and cookies are that
  // server's).
  bool first_secure_;
  std::string first_host_;
  int first_port_;
  int hops_ = 0;
  std::string cookie_jar_;  // cookies carried from hop to hop (Netscape lines)

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  // Shared with the other transfers of this thread that send the same lines.
  std::shared_ptr<curl_slist> header_list_;

  // Per hop.
  bool connected_ = false;     // prerequest callback ran
  int sends_ = 0;              // prerequest callbacks: one per request sent
  bool headers_done_ = false;
  // The hop is paused at the end of a redirect's headers, and the held
  // line is delivered again once it goes on.
  bool held_ = false;
  bool redelivery_ = false;
  // The hop being started takes the connection the last one left in the
  // thread's cache.
  bool take_parked_ = false;
  bool transfer_done_ = false;
  CURLcode result_ = CURLE_OK;
  long status_ = 0;
  std::string hop_headers_;
  std::string location_;
  curl_off_t uploaded_ = 0;
  Clock::time_point last_progress_;
  bool moved_ = false;  // bytes moved since Drive last looked
  bool stepped_last_ = false;  // the last Drive ended on a step

  int resends_ = 0;
  bool sent_ = false;
  bool received_ = false;
  bool broken_ = false;
  std::string raw_headers_;
  std::string body_;
  size_t body_pos_ = 0;
  size_t discarded_ = 0;  // bytes of a discarded body not yet read
  size_t Unread() const { return s_.discard_body ? discarded_ : body_.size() - body_pos_; }
};

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WINHTTP_WINHTTP_TRANSFER_CURL_H_
