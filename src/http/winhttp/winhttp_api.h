// The WinHTTP functions WinHttpFetch calls, as an interface.
//
// Each method bears the platform's name and keeps its argument order and
// meaning: UTF-16 strings (NUL-terminated unless a length is given), 32-bit
// sizes, bool results, null handles for failure. Create() makes this
// platform's implementation: winhttp.dll on Windows (winhttp_api_win32.cc),
// libcurl on POSIX (winhttp_api_curl.cc). Each object has its own handles
// (and, on POSIX, its own handle table and lock), so two callers that each
// make one share nothing. Tests wrap one to fail chosen steps and to record
// what was passed.
//
// All calls are synchronous and block the calling thread. Handles are not
// shared between threads. The contracts below are what WinHttpFetch relies
// on; an implementation may do more (the platform does).
#ifndef CACHE_REBUILDER_HTTP_WINHTTP_WINHTTP_API_H_
#define CACHE_REBUILDER_HTTP_WINHTTP_WINHTTP_API_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace cr {

using Dword = std::uint32_t;
// An open session, connection or request; null means none.
using WinHttpHandle = void*;

// Scheme numbers reported by WinHttpCrackUrl.
constexpr int kInternetSchemeHttp = 1;
constexpr int kInternetSchemeHttps = 2;
constexpr std::uint16_t kInternetDefaultHttpPort = 80;
constexpr std::uint16_t kInternetDefaultHttpsPort = 443;

// WinHttpOpen access types.
constexpr Dword kWinHttpAccessTypeDefaultProxy = 0;
constexpr Dword kWinHttpAccessTypeNoProxy = 1;
constexpr Dword kWinHttpAccessTypeNamedProxy = 3;

// WinHttpOpenRequest flags.
constexpr Dword kWinHttpFlagSecure = 0x00800000;
// A WinHttpOpenRequest flag of our own: the caller throws the body away,
// so it need not be kept. The body is still read to its end and counted:
// WinHttpQueryDataAvailable reports the bytes that arrived, and
// WinHttpReadData counts up to `toRead` of them as read without writing
// them into the buffer. The Windows form drops the flag (the platform
// keeps the bytes and copies them as usual, which the caller ignores).
constexpr Dword kCrRequestDiscardBody = 0x40000000;

// WinHttpSetCredentials targets and schemes.
constexpr Dword kWinHttpAuthTargetServer = 0;
constexpr Dword kWinHttpAuthTargetProxy = 1;
constexpr Dword kWinHttpAuthSchemeBasic = 1;

// WinHttpSetOption options and their values (4-byte values).
constexpr Dword kWinHttpOptionDisableFeature = 63;
constexpr Dword kWinHttpOptionEnableFeature = 79;
constexpr Dword kWinHttpDisableCookies = 0x1;
constexpr Dword kWinHttpDisableRedirects = 0x2;
constexpr Dword kWinHttpEnableSslRevocation = 0x1;

// WinHttpAddRequestHeaders modifier.
constexpr Dword kWinHttpAddreqFlagAdd = 0x20000000;

// WinHttpQueryHeaders information level: the status line and every header
// line of the response, each ending in CRLF, followed by one more CRLF.
constexpr Dword kWinHttpQueryRawHeadersCrlf = 22;

// A WinHttpQueryOption option of our own, past the platform's numbers: how
// many times the request went out again on a new connection because the
// kept connection it was sent on closed without answering (a 4-byte
// value). The platform's own connection handling does not say.
constexpr Dword kCrOptionResends = 0x43520001;

// A WinHttpOpen flag of our own: the session keeps no connection for a
// later request. Each request's connection closes when the request ends (a
// redirect to the same server is still followed on it), so the session
// needs no connection cache. For a session that carries one request and is
// closed with it; the Windows form drops the flag (the platform closes a
// session's connections when the session is closed).
constexpr Dword kCrOpenNoKeptConnections = 0x43520000;

// A "length unknown, tell me" value for the component lengths.
constexpr Dword kWinHttpLengthAsk = 0xFFFFFFFFu;

// The split form of a URL. Field order and meaning follow the platform's
// record, so the Windows implementation can hand it over as it is.
// For each string component: a null pointer with a non-zero length asks
// WinHttpCrackUrl to point into the URL and store the component's length
// (in UTF-16 units, without a NUL); a zero length skips the component.
struct WinHttpUrlComponents {
  Dword dwStructSize = sizeof(WinHttpUrlComponents);
  char16_t* lpszScheme = nullptr;
  Dword dwSchemeLength = 0;
  int nScheme = 0;
  char16_t* lpszHostName = nullptr;
  Dword dwHostNameLength = 0;
  std::uint16_t nPort = 0;
  char16_t* lpszUserName = nullptr;
  Dword dwUserNameLength = 0;
  char16_t* lpszPassword = nullptr;
  Dword dwPasswordLength = 0;
  char16_t* lpszUrlPath = nullptr;
  Dword dwUrlPathLength = 0;
  char16_t* lpszExtraInfo = nullptr;
  Dword dwExtraInfoLength = 0;
};

// A request opened in one call instead of a session, a connection and a
// request handle (WinHttpApi::OpenPlainRequest): the same transfer, told
// directly. Its calls are those of the request handle, without the handle.
class WinHttpPlainRequest {
 public:
  virtual ~WinHttpPlainRequest() = default;
  // WinHttpSendRequest with no body and no further header lines.
  virtual bool Send() = 0;
  // WinHttpReceiveResponse.
  virtual bool Receive() = 0;
  // WinHttpQueryDataAvailable and WinHttpReadData.
  virtual bool Available(Dword* bytes) = 0;
  virtual bool Read(void* buffer, Dword toRead, Dword* bytesRead) = 0;
  // QueryHeaderBytes; false before a response came.
  virtual bool HeaderBytes(std::string_view* bytes) = 0;
  // The header block in UTF-16, as WinHttpQueryHeaders gives it for
  // kWinHttpQueryRawHeadersCrlf (without its terminator); false before a
  // response came.
  virtual bool WideHeaders(std::u16string* units) = 0;
  // The kCrOptionResends value.
  virtual int Resends() = 0;
  // What closing the request handle from another thread does: every call
  // blocked on the request, and every later one, fails. Safe from any
  // thread.
  virtual void Cancel() = 0;
};

// How OpenPlainRequest ended: the request, or the step that would have
// failed had the handle calls been made (the crack of the address, its
// header lines), or not offered at all. A printable address that cracks
// makes a connection and a request, so those steps cannot fail here.
enum class PlainOpen { kOpened, kNotOffered, kBadUrl, kHeaders };

struct WinHttpPlainRequestArgs {
  // A GET of `url` (printable ASCII only, the caller checks) through
  // `session` (a session handle of this api, or null: as a session opened
  // with kCrOpenNoKeptConnections and no proxy would), every timeout
  // `timeoutMs`, cookies and credentials off, redirects followed, with the
  // request header block `headerBlock` (ASCII, CRLF-separated, in the
  // api's code page; empty: none added) and kCrRequestDiscardBody when
  // `discardBody`.
  std::string_view url;
  WinHttpHandle session = nullptr;
  int timeoutMs = 30000;
  std::string_view headerBlock;
  bool discardBody = false;
};

class WinHttpApi {
 public:
  virtual ~WinHttpApi() = default;

  // A new implementation for this platform; never null. `codePage` is the
  // code page of the program's Text: where the platform side works in bytes
  // (header lines and credentials over libcurl), UTF-16 crosses it in that
  // code page, so that Text reaches the server byte for byte.
  static std::unique_ptr<WinHttpApi> Create(unsigned codePage);

  // True when the service can be used at all.
  virtual bool WinHttpCheckPlatform() = 0;

  // Splits `url` (`urlLength` units, 0 meaning NUL-terminated) into
  // `components` as described at WinHttpUrlComponents. Only "http" and
  // "https" are accepted; the host must be non-empty; the port must be
  // 1..65535 (the scheme's default when the URL names none). The path runs
  // from the first '/' after the authority to the first '?' or '#'; the
  // extra information from there to the end. False, with `components`
  // unspecified, for anything else.
  virtual bool WinHttpCrackUrl(const char16_t* url, Dword urlLength,
                               Dword flags,
                               WinHttpUrlComponents* components) = 0;

  // Opens a session. `accessType` is kWinHttpAccessTypeNoProxy (the proxy
  // name is then ignored) or kWinHttpAccessTypeNamedProxy with `proxyName`
  // a platform proxy list ("http=host:port", "host:port"). No proxy is ever
  // taken from the environment. `flags` must be 0 (synchronous use) or
  // kCrOpenNoKeptConnections. Null on
  // failure (also for a proxy list that cannot be used).
  virtual WinHttpHandle WinHttpOpen(const char16_t* agent, Dword accessType,
                                    const char16_t* proxyName,
                                    const char16_t* proxyBypass,
                                    Dword flags) = 0;

  // Sets the four timeouts of a session, in milliseconds, for the requests
  // opened under it. False for a handle that is no session or a value below
  // -1.
  virtual bool WinHttpSetTimeouts(WinHttpHandle session, int resolveTimeout,
                                  int connectTimeout, int sendTimeout,
                                  int receiveTimeout) = 0;

  // Names the server of later requests; nothing is sent yet. Null for a
  // handle that is no session or a host name that cannot be one.
  virtual WinHttpHandle WinHttpConnect(WinHttpHandle session,
                                       const char16_t* serverName,
                                       std::uint16_t serverPort,
                                       Dword reserved) = 0;

  // Prepares a request with `verb` for `objectName` (path, query and
  // fragment as the request line is to carry them). `version`, `referrer`
  // and `acceptTypes` null mean HTTP/1.1, none and none. Null when the verb
  // or object name is empty or holds a CR, LF or other control character.
  virtual WinHttpHandle WinHttpOpenRequest(WinHttpHandle connection,
                                           const char16_t* verb,
                                           const char16_t* objectName,
                                           const char16_t* version,
                                           const char16_t* referrer,
                                           const char16_t** acceptTypes,
                                           Dword flags) = 0;

  // Credentials for the server or the proxy. False for a scheme other than
  // Basic or a user name holding ':' or a control character.
  virtual bool WinHttpSetCredentials(WinHttpHandle request, Dword authTargets,
                                     Dword authScheme, const char16_t* userName,
                                     const char16_t* password,
                                     void* authParams) = 0;

  // Sets an option on a request; `buffer` points at a 4-byte value. Known:
  // kWinHttpOptionDisableFeature with kWinHttpDisableCookies and/or
  // kWinHttpDisableRedirects, kWinHttpOptionEnableFeature with
  // kWinHttpEnableSslRevocation. False for anything else.
  virtual bool WinHttpSetOption(WinHttpHandle handle, Dword option,
                                void* buffer, Dword bufferLength) = 0;

  // Adds the header lines of `headers` (`length` units, or NUL-terminated
  // when length is 0xFFFFFFFF), separated by CRLF. Empty lines are skipped.
  // False, and nothing added, when a line holds a bare CR or LF or a NUL,
  // or has no ':'.
  virtual bool WinHttpAddRequestHeaders(WinHttpHandle request,
                                        const char16_t* headers, Dword length,
                                        Dword modifiers) = 0;

  // Connects (TLS included, certificate verified) and sends the request
  // with `optional` as its body; `totalLength` must equal `optionalLength`
  // (the whole body at once). `headers`, when given, are added as by
  // WinHttpAddRequestHeaders. Only one send per request. False when the
  // host cannot be resolved or reached, the TLS handshake or certificate
  // check fails, or the send does not finish within the timeouts; nothing
  // of a response is read then.
  virtual bool WinHttpSendRequest(WinHttpHandle request,
                                  const char16_t* headers, Dword headersLength,
                                  const void* optional, Dword optionalLength,
                                  Dword totalLength, std::uintptr_t context) = 0;

  // Waits for the response headers, following redirects unless they were
  // disabled (HTTP and HTTPS targets only, at most 10 hops). False when no
  // response arrives within the receive timeout, the connection breaks
  // before the headers are complete, or a redirect cannot be followed.
  virtual bool WinHttpReceiveResponse(WinHttpHandle request,
                                      void* reserved) = 0;

  // Waits until body bytes are ready and stores how many; 0 at the end of
  // the body. When the transfer broke with nothing left to hand out it
  // reports 1, so that the next WinHttpReadData reports the break.
  virtual bool WinHttpQueryDataAvailable(WinHttpHandle request,
                                         Dword* bytesAvailable) = 0;

  // Copies up to `toRead` body bytes into `buffer` and stores the count.
  // False when the transfer broke (cut short, timed out) before the bytes
  // asked for; the bytes handed out before stay valid.
  virtual bool WinHttpReadData(WinHttpHandle request, void* buffer,
                               Dword toRead, Dword* bytesRead) = 0;

  // kWinHttpQueryRawHeadersCrlf into `buffer` (UTF-16, NUL-terminated) of
  // *bufferLength bytes. On success *bufferLength is the size in bytes
  // without the NUL. When the buffer is null or too small: false, with
  // *bufferLength the bytes needed including the NUL. `name` and `index`
  // are not used for this level and may be null.
  virtual bool WinHttpQueryHeaders(WinHttpHandle request, Dword infoLevel,
                                   const char16_t* name, void* buffer,
                                   Dword* bufferLength, Dword* index) = 0;

  // The raw header block that kWinHttpQueryRawHeadersCrlf would give, as
  // the bytes it came in, where the platform keeps them (libcurl does,
  // WinHTTP does not): a caller that needs Text skips the UTF-16 round trip
  // when those bytes are ASCII. *bytes stays valid until the request handle
  // is closed. False (nothing written) where the bytes are not kept, or
  // where WinHttpQueryHeaders would fail.
  virtual bool QueryHeaderBytes(WinHttpHandle request, std::string_view* bytes) {
    (void)request;
    (void)bytes;
    return false;
  }

  // Reads an option of a request handle into `buffer` (*bufferLength
  // bytes); on success *bufferLength is the size written. Known:
  // kCrOptionResends (libcurl form only). False for anything else; this
  // default knows no option.
  virtual bool WinHttpQueryOption(WinHttpHandle /*handle*/, Dword /*option*/, void* /*buffer*/,
                                  Dword* /*bufferLength*/) {
    return false;
  }

  // Closes a session, connection or request handle. False for a null or
  // unknown handle.
  virtual bool WinHttpCloseHandle(WinHttpHandle handle) = 0;

  // True when every call that blocks wakes at least every tenth of a
  // second and hands a raised stop flag of its thread's request guard over
  // to the guard (RequestGuard::StopLook::kBlockedCalls), so the guard's
  // watcher need not look at the flag itself. This default (a call that
  // blocks inside the platform) says false.
  virtual bool BlockedCallsLookAtStop() const { return false; }

  // A plain GET (WinHttpPlainRequestArgs) opened in one call, where the
  // platform offers it: the same request as WinHttpOpen (unless a session
  // is given), WinHttpSetTimeouts, WinHttpCrackUrl, WinHttpConnect,
  // WinHttpOpenRequest, WinHttpSetOption (cookies off) and
  // WinHttpAddRequestHeaders would make, with the same results where a
  // step fails, without a handle for any of them. This default offers
  // none: *out stays null and the result is kNotOffered.
  virtual PlainOpen OpenPlainRequest(const WinHttpPlainRequestArgs& /*args*/,
                                     std::unique_ptr<WinHttpPlainRequest>* /*out*/) {
    return PlainOpen::kNotOffered;
  }
};

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WINHTTP_WINHTTP_API_H_
