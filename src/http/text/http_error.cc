// The texts of the request failures.
#include "http/text/http_error.h"

#include "system/codepage.h"

namespace cr {

// Maps each request failure to a fixed message, and HttpErrorMessage converts that message for
// callers that work in the program's code page. The pointers refer to string literals, so they
// stay valid for the whole run and must not be freed.
const char* HttpErrorUtf8(HttpError error) {
  switch (error) {
    case HttpError::kNone: return "";
    case HttpError::kNoService: return "700 当前系统不支持WinHttp服务!";
    case HttpError::kBadUrl: return "701 解析URL地址失败!";
    case HttpError::kSession: return "702 创建WinHttp会话失败!";
    case HttpError::kConnection: return "703 创建WinHttp连接失败!";
    case HttpError::kRequest: return "704 创建WinHttp请求失败!";
    case HttpError::kTimeouts: return "705 设置超时时间失败!";
    case HttpError::kProxyCredentials: return "707 设置代理凭证失败!";
    case HttpError::kCookies: return "708 禁止自动设置Cookies失败!";
    case HttpError::kRedirects: return "709 重定向设置失败!";
    case HttpError::kHeaders: return "710 设置协议头失败!";
    case HttpError::kSend: return "711 发送请求失败!";
    case HttpError::kNoResponse: return "712 服务器未响应!";
    case HttpError::kReadFailed: return "713 读取数据失败!";
    case HttpError::kScriptOpen: return "创建WinInet请求失败!";
    case HttpError::kScriptNoResponse: return "接口地址未响应!";
    case HttpError::kScriptReadFailed: return "读取数据失败!";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler that checks
  // switches can point out a new enumerator without a text.
  return "";
}

// The literals have to be compiled as UTF-8, since Utf8ToText reads their bytes as such.
Text HttpErrorMessage(HttpError error) { return Utf8ToText(HttpErrorUtf8(error)); }

}  // namespace cr
