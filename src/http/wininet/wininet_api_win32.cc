// WinInetApi on Windows: every method forwards to wininet.dll's function of
// the same name. The system keeps its own cookie store, cache and
// certificate checks; the handle values pass through unchanged. Two
// contracts of the interface are checked here because systems differ on
// them: a request line or host name holding control characters is refused,
// and the raw header block is copied only when a response arrived and the
// block fits with its NUL.
#include "http/wininet/wininet_api.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace cr {

namespace {

::HINTERNET Sys(cr::HINTERNET h) { return reinterpret_cast<::HINTERNET>(h); }
cr::HINTERNET Ours(::HINTERNET h) {
  return reinterpret_cast<cr::HINTERNET>(h);
}

// True when `s` (may be null) holds a byte below 0x20 or DEL: such text in
// a request line or host name would start lines of its own on the wire.
bool HasControl(const char* s) {
  if (s == nullptr) return false;
  for (; *s != '\0'; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

class SystemWinInet final : public WinInetApi {
 public:
  cr::HINTERNET InternetOpenA(const char* lpszAgent, uint32_t dwAccessType,
                              const char* lpszProxy,
                              const char* lpszProxyBypass,
                              uint32_t dwFlags) override {
    return Ours(::InternetOpenA(lpszAgent, dwAccessType, lpszProxy,
                                lpszProxyBypass, dwFlags));
  }

  cr::HINTERNET InternetConnectA(cr::HINTERNET hInternet,
                                 const char* lpszServerName,
                                 uint16_t nServerPort,
                                 const char* lpszUserName,
                                 const char* lpszPassword, uint32_t dwService,
                                 uint32_t dwFlags,
                                 uintptr_t dwContext) override {
    if (hInternet == nullptr || HasControl(lpszServerName)) return nullptr;
    return Ours(::InternetConnectA(Sys(hInternet), lpszServerName, nServerPort,
                                   lpszUserName, lpszPassword, dwService,
                                   dwFlags, dwContext));
  }

  cr::HINTERNET HttpOpenRequestA(cr::HINTERNET hConnect, const char* lpszVerb,
                                 const char* lpszObjectName,
                                 const char* lpszVersion,
                                 const char* lpszReferrer,
                                 const char* const* lplpszAcceptTypes,
                                 uint32_t dwFlags,
                                 uintptr_t dwContext) override {
    if (hConnect == nullptr || HasControl(lpszVerb) ||
        HasControl(lpszObjectName) || HasControl(lpszVersion)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The system declares the accept-type list without const.
    return Ours(::HttpOpenRequestA(
        Sys(hConnect), lpszVerb, lpszObjectName, lpszVersion, lpszReferrer,
        const_cast<LPCSTR*>(lplpszAcceptTypes), dwFlags, dwContext));
  }

  bool InternetSetOptionA(cr::HINTERNET hInternet, uint32_t dwOption,
                          const void* lpBuffer,
                          uint32_t dwBufferLength) override {
    return ::InternetSetOptionA(Sys(hInternet), dwOption,
                                const_cast<void*>(lpBuffer),
                                dwBufferLength) != FALSE;
  }

  bool HttpSendRequestA(cr::HINTERNET hRequest, const char* lpszHeaders,
                        uint32_t dwHeadersLength, const void* lpOptional,
                        uint32_t dwOptionalLength) override {
    if (hRequest == nullptr) return false;
    return ::HttpSendRequestA(Sys(hRequest),
                              dwHeadersLength ? lpszHeaders : nullptr,
                              dwHeadersLength, const_cast<void*>(lpOptional),
                              dwOptionalLength) != FALSE;
  }

  bool InternetReadFile(cr::HINTERNET hFile, void* lpBuffer,
                        uint32_t dwNumberOfBytesToRead,
                        uint32_t* lpdwNumberOfBytesRead) override {
    DWORD read = 0;
    const BOOL ok = hFile != nullptr &&
                    ::InternetReadFile(Sys(hFile), lpBuffer,
                                       dwNumberOfBytesToRead, &read);
    if (!ok) read = 0;
    if (lpdwNumberOfBytesRead != nullptr) *lpdwNumberOfBytesRead = read;
    return ok != FALSE;
  }

  bool HttpQueryInfoA(cr::HINTERNET hRequest, uint32_t dwInfoLevel,
                      void* lpBuffer, uint32_t* lpdwBufferLength,
                      uint32_t* lpdwIndex) override {
    if (hRequest == nullptr || lpdwBufferLength == nullptr) return false;
    if (dwInfoLevel == HTTP_QUERY_RAW_HEADERS_CRLF) {
      return RawHeaders(hRequest, lpBuffer, lpdwBufferLength);
    }
    DWORD length = *lpdwBufferLength;
    DWORD index = lpdwIndex ? *lpdwIndex : 0;
    const BOOL ok = ::HttpQueryInfoA(Sys(hRequest), dwInfoLevel, lpBuffer,
                                     &length, lpdwIndex ? &index : nullptr);
    *lpdwBufferLength = length;
    if (lpdwIndex != nullptr) *lpdwIndex = index;
    return ok != FALSE;
  }

  // The raw header block with the contract of our interface on every
  // system: copied only when it fits with its NUL, and only when a response
  // arrived (some systems hand out a bare "\r\n" after a failed send, or
  // fill a buffer that is one byte short).
  static bool RawHeaders(cr::HINTERNET hRequest, void* lpBuffer,
                         uint32_t* lpdwBufferLength) {
    DWORD needed = 0;
    ::HttpQueryInfoA(Sys(hRequest), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr,
                     &needed, nullptr);
    if (needed == 0) return false;
    std::string block(needed + 1, '\0');
    DWORD length = needed;
    if (!::HttpQueryInfoA(Sys(hRequest), HTTP_QUERY_RAW_HEADERS_CRLF,
                          block.data(), &length, nullptr)) {
      return false;
    }
    block.resize(std::min<size_t>(length, needed));
    if (block.compare(0, 5, "HTTP/") != 0) return false;
    if (lpBuffer == nullptr || block.size() + 1 > *lpdwBufferLength) {
      *lpdwBufferLength = static_cast<uint32_t>(block.size() + 1);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    memcpy(lpBuffer, block.c_str(), block.size() + 1);
    *lpdwBufferLength = static_cast<uint32_t>(block.size());
    return true;
  }

  bool InternetCloseHandle(cr::HINTERNET hInternet) override {
    if (hInternet == nullptr) return false;
    return ::InternetCloseHandle(Sys(hInternet)) != FALSE;
  }
};

}  // namespace

std::unique_ptr<WinInetApi> WinInetApi::Create() { return std::make_unique<SystemWinInet>(); }

}  // namespace cr
