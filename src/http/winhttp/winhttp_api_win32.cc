// WinHttpApi on Windows: every method forwards to winhttp.dll's function of
// the same name. Our char16_t strings are the system's wide strings and our
// URL record has the system's field layout, so arguments pass unchanged;
// the record is still copied field by field rather than trusted blindly.
//
// Where the interface promises more than every system version checks, the
// check is made here first, so both builds refuse the same things: text
// that would add lines to a request (CR, LF, NUL in the request line or a
// header), a URL port that is not a number, credentials Basic cannot carry,
// asynchronous sessions and bodies sent in pieces.
#include "http/winhttp/winhttp_api.h"

#include <windows.h>
#include <winhttp.h>

#include <string>
#include <string_view>

namespace cr {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide strings");

const wchar_t* W(const char16_t* s) {
  return reinterpret_cast<const wchar_t*>(s);
}
wchar_t* W(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
char16_t* U(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }

std::u16string_view View(const char16_t* s, Dword length = 0xFFFFFFFFu) {
  if (s == nullptr) return {};
  if (length != 0xFFFFFFFFu) return std::u16string_view(s, length);
  return std::u16string_view(s);
}

bool HasControl(std::u16string_view s) {
  for (char16_t c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Header lines are CRLF-separated; a CR or LF on its own, or a NUL, would
// let the text start a header or a request of its own on the wire, and a
// line without a colon is no header at all.
bool IsHeaderBlock(std::u16string_view block) {
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find(u"\r\n", start);
    if (end == std::u16string_view::npos) end = block.size();
    const std::u16string_view line = block.substr(start, end - start);
    for (char16_t c : line) {
      if (c == u'\r' || c == u'\n' || c == 0) return false;
    }
    if (!line.empty() && line.find(u':') == std::u16string_view::npos) {
      return false;
    }
    start = end + 2;
  }
  return true;
}

// The port of an http(s) URL's authority, when it names one, must be
// 1..65535 written in digits only. Some systems read "8080_1" as 8080 and
// would request another page than the one the address names.
bool PortIsWellFormed(std::u16string_view url) {
  const size_t scheme = url.find(u"://");
  if (scheme == std::u16string_view::npos) return true;  // the system decides
  const size_t start = scheme + 3;
  size_t end = url.find_first_of(u"/?#", start);
  if (end == std::u16string_view::npos) end = url.size();
  std::u16string_view authority = url.substr(start, end - start);
  const size_t at = authority.rfind(u'@');
  if (at != std::u16string_view::npos) authority.remove_prefix(at + 1);
  size_t colon;
  if (!authority.empty() && authority.front() == u'[') {
    const size_t close = authority.find(u']');
    if (close == std::u16string_view::npos) return false;
    colon = close + 1 < authority.size() ? close + 1 : std::u16string_view::npos;
    if (colon != std::u16string_view::npos && authority[colon] != u':') return false;
  } else {
    colon = authority.find(u':');
  }
  if (colon == std::u16string_view::npos) return true;
  const std::u16string_view port = authority.substr(colon + 1);
  if (port.empty()) return true;  // "host:" means the scheme's port
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char16_t c : port) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  return value >= 1 && value <= 65535;
}

// The block without its empty lines, each line ending in CRLF. Systems
// differ on empty lines (some refuse a block that starts with one); our
// interface skips them.
std::u16string WithoutEmptyLines(std::u16string_view block) {
  std::u16string out;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find(u"\r\n", start);
    if (end == std::u16string_view::npos) end = block.size();
    if (end > start) {
      out.append(block.substr(start, end - start));
      out.append(u"\r\n");
    }
    start = end + 2;
  }
  return out;
}

class SystemWinHttp final : public WinHttpApi {
 public:
  bool WinHttpCheckPlatform() override {
    return ::WinHttpCheckPlatform() != FALSE;
  }

  bool WinHttpCrackUrl(const char16_t* url, Dword urlLength, Dword flags,
                       WinHttpUrlComponents* components) override {
    if (url == nullptr || components == nullptr) return false;
    URL_COMPONENTS sys{};
    sys.dwStructSize = sizeof(sys);
    sys.lpszScheme = W(components->lpszScheme);
    sys.dwSchemeLength = components->dwSchemeLength;
    sys.lpszHostName = W(components->lpszHostName);
    sys.dwHostNameLength = components->dwHostNameLength;
    sys.lpszUserName = W(components->lpszUserName);
    sys.dwUserNameLength = components->dwUserNameLength;
    sys.lpszPassword = W(components->lpszPassword);
    sys.dwPasswordLength = components->dwPasswordLength;
    sys.lpszUrlPath = W(components->lpszUrlPath);
    sys.dwUrlPathLength = components->dwUrlPathLength;
    sys.lpszExtraInfo = W(components->lpszExtraInfo);
    sys.dwExtraInfoLength = components->dwExtraInfoLength;
    if (!PortIsWellFormed(urlLength ? View(url, urlLength) : View(url))) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return false;
    }
    if (!::WinHttpCrackUrl(W(url), urlLength, flags, &sys)) return false;
    components->lpszScheme = U(sys.lpszScheme);
    components->dwSchemeLength = sys.dwSchemeLength;
    components->nScheme = static_cast<int>(sys.nScheme);
    components->lpszHostName = U(sys.lpszHostName);
    components->dwHostNameLength = sys.dwHostNameLength;
    components->nPort = sys.nPort;
    components->lpszUserName = U(sys.lpszUserName);
    components->dwUserNameLength = sys.dwUserNameLength;
    components->lpszPassword = U(sys.lpszPassword);
    components->dwPasswordLength = sys.dwPasswordLength;
    components->lpszUrlPath = U(sys.lpszUrlPath);
    components->dwUrlPathLength = sys.dwUrlPathLength;
    components->lpszExtraInfo = U(sys.lpszExtraInfo);
    components->dwExtraInfoLength = sys.dwExtraInfoLength;
    return true;
  }

  WinHttpHandle WinHttpOpen(const char16_t* agent, Dword accessType,
                            const char16_t* proxyName,
                            const char16_t* proxyBypass,
                            Dword flags) override {
    // The platform closes the connections of a session when it is closed;
    // the fetch closes such a session right after its one request.
    flags &= ~kCrOpenNoKeptConnections;
    // Every call of ours blocks; an asynchronous session would hand back
    // before anything happened.
    if (flags != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The system wants no proxy name at all for a direct session.
    if (accessType != kWinHttpAccessTypeNamedProxy) {
      proxyName = nullptr;
      proxyBypass = nullptr;
    }
    return ::WinHttpOpen(W(agent), accessType, W(proxyName), W(proxyBypass),
                         flags);
  }

  bool WinHttpSetTimeouts(WinHttpHandle session, int resolveTimeout,
                          int connectTimeout, int sendTimeout,
                          int receiveTimeout) override {
    return ::WinHttpSetTimeouts(session, resolveTimeout, connectTimeout,
                                sendTimeout, receiveTimeout) != FALSE;
  }

  WinHttpHandle WinHttpConnect(WinHttpHandle session,
                               const char16_t* serverName,
                               std::uint16_t serverPort,
                               Dword reserved) override {
    if (session == nullptr) return nullptr;
    return ::WinHttpConnect(session, W(serverName), serverPort, reserved);
  }

  WinHttpHandle WinHttpOpenRequest(WinHttpHandle connection,
                                   const char16_t* verb,
                                   const char16_t* objectName,
                                   const char16_t* version,
                                   const char16_t* referrer,
                                   const char16_t** acceptTypes,
                                   Dword flags) override {
    if (connection == nullptr) return nullptr;
    // The verb and the object name go into the request line: outside text
    // (an address from a sitemap) holding a CR or LF must not add lines of
    // its own there. The system percent-encodes some of these and sends
    // others; we refuse them all, as the POSIX layer does.
    const std::u16string_view v = verb ? View(verb) : std::u16string_view(u"GET");
    const std::u16string_view object =
        objectName ? View(objectName) : std::u16string_view(u"/");
    if (v.empty() || object.empty() || HasControl(object)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    for (char16_t c : v) {
      if (c <= 0x20 || c >= 0x7F) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    }
    // The platform hands over a body the caller throws away as any other.
    flags &= ~kCrRequestDiscardBody;
    return ::WinHttpOpenRequest(
        connection, W(verb), W(objectName), W(version), W(referrer),
        reinterpret_cast<const wchar_t**>(acceptTypes), flags);
  }

  bool WinHttpSetCredentials(WinHttpHandle request, Dword authTargets,
                             Dword authScheme, const char16_t* userName,
                             const char16_t* password,
                             void* authParams) override {
    // Basic joins name and password with ':'; a name holding one (or a
    // control character) cannot be sent as given.
    const std::u16string_view user = View(userName);
    if (userName == nullptr || user.find(u':') != std::u16string_view::npos ||
        HasControl(user) || HasControl(View(password))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return ::WinHttpSetCredentials(request, authTargets, authScheme,
                                   W(userName), W(password),
                                   authParams) != FALSE;
  }

  bool WinHttpSetOption(WinHttpHandle handle, Dword option, void* buffer,
                        Dword bufferLength) override {
    return ::WinHttpSetOption(handle, option, buffer, bufferLength) != FALSE;
  }

  bool WinHttpAddRequestHeaders(WinHttpHandle request,
                                const char16_t* headers, Dword length,
                                Dword modifiers) override {
    if (request == nullptr || headers == nullptr) return false;
    const std::u16string_view block = View(headers, length);
    if (!IsHeaderBlock(block)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const std::u16string lines = WithoutEmptyLines(block);
    if (lines.empty()) return true;
    return ::WinHttpAddRequestHeaders(request, W(lines.c_str()),
                                      static_cast<DWORD>(lines.size()),
                                      modifiers) != FALSE;
  }

  bool WinHttpSendRequest(WinHttpHandle request, const char16_t* headers,
                          Dword headersLength, const void* optional,
                          Dword optionalLength, Dword totalLength,
                          std::uintptr_t context) override {
    if (request == nullptr) return false;
    // The whole body goes in this one call; there is no WinHttpWriteData.
    if (totalLength != optionalLength || (optionalLength > 0 && optional == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (headers != nullptr && headersLength != 0 &&
        !IsHeaderBlock(View(headers, headersLength))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return ::WinHttpSendRequest(request, W(headers), headersLength,
                                const_cast<void*>(optional), optionalLength,
                                totalLength, context) != FALSE;
  }

  bool WinHttpReceiveResponse(WinHttpHandle request, void* reserved) override {
    if (request == nullptr) return false;
    return ::WinHttpReceiveResponse(request, reserved) != FALSE;
  }

  bool WinHttpQueryDataAvailable(WinHttpHandle request,
                                 Dword* bytesAvailable) override {
    DWORD n = 0;
    const BOOL ok =
        request != nullptr && ::WinHttpQueryDataAvailable(request, &n);
    if (bytesAvailable != nullptr) *bytesAvailable = ok ? n : 0;
    return ok != FALSE;
  }

  bool WinHttpReadData(WinHttpHandle request, void* buffer, Dword toRead,
                       Dword* bytesRead) override {
    DWORD n = 0;
    const BOOL ok =
        request != nullptr && ::WinHttpReadData(request, buffer, toRead, &n);
    if (bytesRead != nullptr) *bytesRead = ok ? n : 0;
    return ok != FALSE;
  }

  bool WinHttpQueryHeaders(WinHttpHandle request, Dword infoLevel,
                           const char16_t* name, void* buffer,
                           Dword* bufferLength, Dword* index) override {
    if (request == nullptr || bufferLength == nullptr) return false;
    DWORD length = *bufferLength;
    DWORD at = index ? *index : 0;
    // The system reads a size of 0 with a non-null buffer as "too small"
    // too; a null buffer is the documented way to ask.
    const BOOL ok = ::WinHttpQueryHeaders(
        request, infoLevel, name ? W(name) : WINHTTP_HEADER_NAME_BY_INDEX,
        length ? buffer : nullptr, &length,
        index ? &at : WINHTTP_NO_HEADER_INDEX);
    *bufferLength = length;
    if (index != nullptr) *index = at;
    return ok != FALSE;
  }

  bool WinHttpCloseHandle(WinHttpHandle handle) override {
    if (handle == nullptr) return false;
    return ::WinHttpCloseHandle(handle) != FALSE;
  }
};

}  // namespace

// The system's functions take UTF-16 throughout: no code page is needed.
std::unique_ptr<WinHttpApi> WinHttpApi::Create(unsigned /*codePage*/) {
  return std::make_unique<SystemWinHttp>();
}

}  // namespace cr
