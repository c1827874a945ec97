// A WinHttpApi for tests that wraps a real one, records every call with
// its arguments and the handles it touched, and makes chosen calls fail.
//
//   FailingWinHttp api;                  // wraps an api of its own
//   api.FailAt("WinHttpConnect");        // the first WinHttpConnect fails
//   WinHttpFetch(args, api);
//   EXPECT_EQ(api.Trace(), ...);
//
// A failing call does not reach the wrapped API (a failing WinHttpOpen opens
// nothing) and returns false or a null handle. Handles are recorded by role,
// "session", "connection" or "request", as the wrapper saw them returned,
// and "null" for a null handle; strings are recorded as Text (code page
// 936), numbers as they were passed.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_FAILING_WINHTTP_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_FAILING_WINHTTP_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/winhttp/winhttp_api.h"
#include "text/text.h"

namespace cr {

struct WinHttpCall {
  std::string name;                // "WinHttpOpenRequest"
  std::string handle;              // role of the handle argument, or ""
  std::vector<Text> strings;       // string arguments in order ("(null)")
  std::vector<long long> numbers;  // numeric arguments in order
  bool ok = false;                 // what the call returned
};

class FailingWinHttp : public WinHttpApi {
 public:
  // Wraps an api of its own, made for code page 936.
  FailingWinHttp();
  explicit FailingWinHttp(WinHttpApi& real);

  // The `occurrence`-th call (from 1) of `method` fails; 0 fails every call
  // of it. May be given for several methods.
  void FailAt(const std::string& method, int occurrence = 1);

  const std::vector<WinHttpCall>& calls() const { return calls_; }
  // The calls of one method, in order.
  std::vector<WinHttpCall> CallsOf(const std::string& method) const;
  // "Name(handle)" for every call, in order, e.g. "WinHttpCloseHandle(request)".
  std::vector<std::string> Trace() const;
  // The handle roles passed to WinHttpCloseHandle, in order.
  std::vector<std::string> Closed() const;

  bool WinHttpCheckPlatform() override;
  bool WinHttpCrackUrl(const char16_t* url, Dword urlLength, Dword flags,
                       WinHttpUrlComponents* components) override;
  WinHttpHandle WinHttpOpen(const char16_t* agent, Dword accessType,
                            const char16_t* proxyName,
                            const char16_t* proxyBypass, Dword flags) override;
  bool WinHttpSetTimeouts(WinHttpHandle session, int resolveTimeout,
                          int connectTimeout, int sendTimeout,
                          int receiveTimeout) override;
  WinHttpHandle WinHttpConnect(WinHttpHandle session, const char16_t* serverName,
                               std::uint16_t serverPort, Dword reserved) override;
  WinHttpHandle WinHttpOpenRequest(WinHttpHandle connection, const char16_t* verb,
                                   const char16_t* objectName,
                                   const char16_t* version,
                                   const char16_t* referrer,
                                   const char16_t** acceptTypes,
                                   Dword flags) override;
  bool WinHttpSetCredentials(WinHttpHandle request, Dword authTargets,
                             Dword authScheme, const char16_t* userName,
                             const char16_t* password, void* authParams) override;
  bool WinHttpSetOption(WinHttpHandle handle, Dword option, void* buffer,
                        Dword bufferLength) override;
  bool WinHttpAddRequestHeaders(WinHttpHandle request, const char16_t* headers,
                                Dword length, Dword modifiers) override;
  bool WinHttpSendRequest(WinHttpHandle request, const char16_t* headers,
                          Dword headersLength, const void* optional,
                          Dword optionalLength, Dword totalLength,
                          std::uintptr_t context) override;
  bool WinHttpReceiveResponse(WinHttpHandle request, void* reserved) override;
  bool WinHttpQueryDataAvailable(WinHttpHandle request,
                                 Dword* bytesAvailable) override;
  bool WinHttpReadData(WinHttpHandle request, void* buffer, Dword toRead,
                       Dword* bytesRead) override;
  bool WinHttpQueryHeaders(WinHttpHandle request, Dword infoLevel,
                           const char16_t* name, void* buffer,
                           Dword* bufferLength, Dword* index) override;
  bool WinHttpCloseHandle(WinHttpHandle handle) override;

 private:
  // Records the call and says whether it is to fail.
  bool Failing(WinHttpCall& call);
  std::string Role(WinHttpHandle h) const;
  void Remember(WinHttpHandle h, const char* role);
  bool Finish(WinHttpCall call, bool ok);

  std::unique_ptr<WinHttpApi> own_;  // null when wrapping the caller's
  WinHttpApi& real_;
  std::map<std::string, int> fail_at_;
  std::map<std::string, int> seen_;
  std::map<WinHttpHandle, std::string> roles_;
  std::vector<WinHttpCall> calls_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_FAILING_WINHTTP_H_
