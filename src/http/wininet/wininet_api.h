// The WinINet functions (ANSI forms) that WinInetFetch calls, as an
// interface with one implementation per platform: wininet.dll on Windows,
// libcurl elsewhere. Tests wrap one to record what is passed or to make any
// step fail.
//
// The methods keep the system's names, argument order and meaning; only the
// types are our own: an opaque handle, fixed-width integers for DWORD and
// INTERNET_PORT, bool for BOOL. Strings are NUL-terminated ANSI (code page
// 936) bytes; a null pointer means "none", as in the system calls. All calls
// are synchronous and may be made from any one thread at a time per handle.
//
// A Windows implementation includes this header before <windows.h> and
// <wininet.h>: the constant names below are macros there, with the same
// values.
#ifndef CACHE_REBUILDER_HTTP_WININET_WININET_API_H_
#define CACHE_REBUILDER_HTTP_WININET_WININET_API_H_

#include <cstdint>
#include <memory>

namespace cr {

// A root (session), connection or request handle. Null means failure.
struct InternetHandleObject;
using HINTERNET = InternetHandleObject*;

// Access types of InternetOpenA.
constexpr uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr uint32_t INTERNET_OPEN_TYPE_PROXY = 3;

// Service of InternetConnectA.
constexpr uint32_t INTERNET_SERVICE_HTTP = 3;

// Request flags of HttpOpenRequestA.
constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr uint32_t INTERNET_FLAG_SECURE = 0x00800000u;
constexpr uint32_t INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;
constexpr uint32_t INTERNET_FLAG_NO_COOKIES = 0x00080000u;
constexpr uint32_t INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000u;
constexpr uint32_t INTERNET_FLAG_NEED_FILE = 0x00000010u;

// InternetSetOptionA options, each a 4-byte value. The time-outs are in
// milliseconds and may be set on a root or a request handle (a request
// takes its root's values when it is opened).
constexpr uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr uint32_t INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr uint32_t INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
constexpr uint32_t INTERNET_OPTION_SECURITY_FLAGS = 31;
constexpr uint32_t SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000u;
constexpr uint32_t SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000u;

// HttpQueryInfoA: every response header line, CRLF-separated, with the
// status line first and an empty line at the end.
constexpr uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;
// HttpQueryInfoA: the status code of the final response; with
// HTTP_QUERY_FLAG_NUMBER as a 4-byte number rather than text.
constexpr uint32_t HTTP_QUERY_STATUS_CODE = 19;
constexpr uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

class WinInetApi {
 public:
  virtual ~WinInetApi() = default;

  // A new implementation for this platform. Its cookie store (see
  // HttpOpenRequestA) is shared by every handle it hands out; over libcurl
  // each object has a store, a handle table and a lock of its own (the
  // system keeps one store for the process).
  static std::unique_ptr<WinInetApi> Create();

  // Opens a root handle whose requests send `lpszAgent` as User-Agent.
  // dwAccessType INTERNET_OPEN_TYPE_DIRECT connects directly;
  // INTERNET_OPEN_TYPE_PROXY goes through lpszProxy, which is
  // "http=HOST:PORT" (a proxy for http requests only; https goes direct),
  // "SOCKS=HOST:PORT" (a SOCKS proxy for every request) or plain
  // "HOST:PORT" (a proxy for every request). lpszProxyBypass lists hosts
  // that go direct (only the empty list is used here). Null on failure,
  // e.g. an unknown access type or a proxy type without a proxy.
  virtual HINTERNET InternetOpenA(const char* lpszAgent, uint32_t dwAccessType,
                                  const char* lpszProxy,
                                  const char* lpszProxyBypass,
                                  uint32_t dwFlags) = 0;

  // Opens a connection handle for `lpszServerName`:`nServerPort` under the
  // root handle `hInternet`. Port 0 is the service's default port. Nothing
  // is sent yet. Null on failure (bad handle, service other than
  // INTERNET_SERVICE_HTTP, a server name that cannot name a host).
  virtual HINTERNET InternetConnectA(HINTERNET hInternet,
                                     const char* lpszServerName,
                                     uint16_t nServerPort,
                                     const char* lpszUserName,
                                     const char* lpszPassword,
                                     uint32_t dwService, uint32_t dwFlags,
                                     uintptr_t dwContext) = 0;

  // Opens a request handle for `lpszVerb` (null: "GET") on
  // `lpszObjectName` (the path and query; null: "/"). dwFlags is an OR of
  // the INTERNET_FLAG_* values above: RELOAD fetches from the server, never
  // from a cache; SECURE uses TLS with certificate validation;
  // NO_AUTO_REDIRECT stops at a redirect response; NO_COOKIES neither sends
  // cookies from the api's cookie store nor records the cookies the
  // response sets (otherwise both happen). Null on failure (bad handle, a
  // verb or object name that cannot go into a request line). The libcurl
  // form percent-encodes spaces, control bytes and bytes of 0x80 and above
  // in the object name, refuses one holding CR or LF, drops a "#fragment"
  // as HTTP clients do, and takes no referrer or accept types (the fetch
  // sends its own lines).
  virtual HINTERNET HttpOpenRequestA(HINTERNET hConnect, const char* lpszVerb,
                                     const char* lpszObjectName,
                                     const char* lpszVersion,
                                     const char* lpszReferrer,
                                     const char* const* lplpszAcceptTypes,
                                     uint32_t dwFlags,
                                     uintptr_t dwContext) = 0;

  // Sets option dwOption of a handle from the dwBufferLength bytes at
  // lpBuffer. False for an unknown option, a bad handle or a wrong length.
  // The libcurl form takes only the two SECURITY_FLAG_IGNORE_REDIRECT_*
  // security bits and refuses any other, so certificate checks stay on.
  virtual bool InternetSetOptionA(HINTERNET hInternet, uint32_t dwOption,
                                  const void* lpBuffer,
                                  uint32_t dwBufferLength) = 0;

  // Sends the request and receives the response headers. lpszHeaders holds
  // dwHeadersLength bytes (0xFFFFFFFF: up to its NUL) of extra header lines
  // separated by CRLF; they are sent as given, after the headers the service
  // adds itself (Host, User-Agent, Content-Length when there is a body).
  // lpOptional null means no body; otherwise its dwOptionalLength bytes are
  // the body (an empty one still announced). False when nothing could be
  // sent or no response arrived; then reads deliver nothing and the header
  // query fails. The libcurl form also refuses, sending nothing, a block
  // holding a CR or LF outside a CRLF pair, a NUL, or a non-empty line
  // without a colon.
  virtual bool HttpSendRequestA(HINTERNET hRequest, const char* lpszHeaders,
                                uint32_t dwHeadersLength,
                                const void* lpOptional,
                                uint32_t dwOptionalLength) = 0;

  // Copies up to dwNumberOfBytesToRead further bytes of the response body
  // into lpBuffer and stores their count in *lpdwNumberOfBytesRead; a count
  // of 0 with true means the end of the body. On failure the count is 0.
  virtual bool InternetReadFile(HINTERNET hFile, void* lpBuffer,
                                uint32_t dwNumberOfBytesToRead,
                                uint32_t* lpdwNumberOfBytesRead) = 0;

  // With HTTP_QUERY_RAW_HEADERS_CRLF: copies the raw header block of the
  // final response ("HTTP/1.1 200 OK\r\n...\r\n\r\n") and a terminating NUL
  // into lpBuffer, of *lpdwBufferLength bytes, and sets *lpdwBufferLength
  // to the block's length without the NUL. When it does not fit, or no
  // response arrived, the buffer is left untouched and false returned (then
  // *lpdwBufferLength is the size needed, NUL included, or unchanged when
  // there is no response). lpdwIndex may be null.
  // With HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER: stores the final
  // response's status as a uint32_t in lpBuffer (*lpdwBufferLength at
  // least 4, set to 4); false when no response arrived.
  virtual bool HttpQueryInfoA(HINTERNET hRequest, uint32_t dwInfoLevel,
                              void* lpBuffer, uint32_t* lpdwBufferLength,
                              uint32_t* lpdwIndex) = 0;

  // Closes a handle of any kind. Each handle is closed once, children before
  // their parent. False for a null or unknown handle.
  virtual bool InternetCloseHandle(HINTERNET hInternet) = 0;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WININET_WININET_API_H_
