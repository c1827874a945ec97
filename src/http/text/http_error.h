// Why a request has no complete response, as a kind the program can test,
// and the system's own text for each kind, which the request layers write
// into their message out-fields and the operator has always been shown.
#ifndef CACHE_REBUILDER_HTTP_TEXT_HTTP_ERROR_H_
#define CACHE_REBUILDER_HTTP_TEXT_HTTP_ERROR_H_

#include "text/text.h"

namespace cr {

enum class HttpError {
  kNone,  // a complete response arrived, whatever its status
  // The page layer (WinHTTP functions); the texts carry these numbers.
  kNoService,         // 700: the system offers no HTTP service
  kBadUrl,            // 701: the address could not be split
  kSession,           // 702: no session handle
  kConnection,        // 703: no connection handle
  kRequest,           // 704: no request handle
  kTimeouts,          // 705: the time-outs could not be set
  kProxyCredentials,  // 707: the proxy credentials could not be set
  kCookies,           // 708: the automatic cookies could not be switched off
  kRedirects,         // 709: the redirect policy could not be set
  kHeaders,           // 710: the request headers were refused
  kSend,              // 711: the request could not be sent
  kNoResponse,        // 712: no response arrived
  kReadFailed,        // 713: the body broke off (status and headers came)
  // The cache-delete layer (WinINet functions); its texts carry no number.
  kScriptOpen,        // the request could not be prepared
  kScriptNoResponse,  // nothing came back from the script
  kScriptReadFailed,  // the script's answer broke off (its status came)
};

// The text for `error` as UTF-8 ("711 发送请求失败!", "接口地址未响应!");
// empty for kNone.
const char* HttpErrorUtf8(HttpError error);
// The same in code page 936, as the message out-fields hold it.
Text HttpErrorMessage(HttpError error);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_TEXT_HTTP_ERROR_H_
