// The recording, fault-injecting WinHttpApi wrapper.
#include "support/failing_winhttp.h"

#include <cstring>

#include "text/bytes.h"
#include "system/codepage.h"

namespace cr {

namespace {

// Wraps a WinHttpApi so that tests can see each call made through it and make chosen ones fail. A
// method builds a WinHttpCall with the role of its handle and its arguments, asks Failing whether
// to fail, otherwise forwards to real_, and logs the result through Finish. The log, the
// per-method counters and the map from handles to roles are the shared state. Handles get their
// role when they are opened and lose it when they are closed, so the log reads in terms of
// session, connection and request instead of pointer values.
Text Str(const char16_t* s, Dword length = 0xFFFFFFFFu) {
  // A null pointer gets its own text, so a test can tell it from an empty string.
  if (s == nullptr) return Text("(null)");
  size_t n = 0;
  // All bits set is the length that WinHTTP itself reads as "up to the terminating zero". Any
  // other length is taken as it is, so 0 gives an empty text.
  if (length == 0xFFFFFFFFu) {
    while (s[n] != 0) ++n;
  } else {
    n = length;
  }
  // ByteSet is given a size in bytes: 5 characters make 10.
  return WideToAnsi(ByteSet(s, n * sizeof(char16_t)), kCodePageGbk);
}

WinHttpCall NewCall(const char* name, std::string handle) {
  WinHttpCall c;
  c.name = name;
  c.handle = std::move(handle);
  return c;
}

}  // namespace

// real_ refers to the object own_ holds, so own_ has to be initialised first. The order of the
// members in the class decides that, not the order written here.
FailingWinHttp::FailingWinHttp()
    : own_(WinHttpApi::Create(kCodePageGbk)), real_(*own_) {}

// The caller's object is used in place and has to outlive this wrapper.
FailingWinHttp::FailingWinHttp(WinHttpApi& real) : real_(real) {}

// Occurrences count from 1 over the life of the wrapper, including calls made before this one, and
// 0 fails every call. The name has to match the recorded one exactly, and a second setting for the
// same method replaces the first.
void FailingWinHttp::FailAt(const std::string& method, int occurrence) {
  fail_at_[method] = occurrence;
}

// Returns copies in the order logged, injected failures included.
std::vector<WinHttpCall> FailingWinHttp::CallsOf(const std::string& method) const {
  std::vector<WinHttpCall> out;
  for (const WinHttpCall& c : calls_) {
    if (c.name == method) out.push_back(c);
  }
  return out;
}

// An entry looks like "WinHttpConnect(session)"; calls that take no handle give empty brackets, as
// in "WinHttpOpen()".
std::vector<std::string> FailingWinHttp::Trace() const {
  std::vector<std::string> out;
  for (const WinHttpCall& c : calls_) out.push_back(c.name + "(" + c.handle + ")");
  return out;
}

// Lists the role each handle had when its close was asked for, including closes that reported
// failure.
std::vector<std::string> FailingWinHttp::Closed() const {
  std::vector<std::string> out;
  for (const WinHttpCall& c : calls_) {
    if (c.name == "WinHttpCloseHandle") out.push_back(c.handle);
  }
  return out;
}

// Counts the call as well as deciding its fate, so each wrapper method must ask exactly once. With
// FailAt("WinHttpReadData", 2) the first read gives n = 1 and passes, the second gives n = 2 and
// fails, and the third passes again.
bool FailingWinHttp::Failing(WinHttpCall& call) {
  int n = ++seen_[call.name];
  auto it = fail_at_.find(call.name);
  return it != fail_at_.end() && (it->second == 0 || it->second == n);
}

// "unknown" marks a handle that was not opened through this wrapper or has been closed already,
// which is how a double close shows up in the log.
std::string FailingWinHttp::Role(WinHttpHandle h) const {
  if (h == nullptr) return "null";
  auto it = roles_.find(h);
  return it == roles_.end() ? "unknown" : it->second;
}

// A failed open returns null and is not stored. A handle value that is used again simply takes its
// new role.
void FailingWinHttp::Remember(WinHttpHandle h, const char* role) {
  if (h != nullptr) roles_[h] = role;
}

// Takes the call by value, so whatever is to appear in the log must be filled in before this
// point.
bool FailingWinHttp::Finish(WinHttpCall call, bool ok) {
  call.ok = ok;
  calls_.push_back(std::move(call));
  return ok;
}

// This is the pattern for the methods below: an injected failure is logged and returned without
// reaching the real call, so out parameters stay as the caller left them.
bool FailingWinHttp::WinHttpCheckPlatform() {
  WinHttpCall c = NewCall("WinHttpCheckPlatform", "");
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpCheckPlatform());
}

bool FailingWinHttp::WinHttpCrackUrl(const char16_t* url, Dword urlLength,
                                     Dword flags, WinHttpUrlComponents* parts) {
  WinHttpCall c = NewCall("WinHttpCrackUrl", "");
  c.strings = {Str(url)};
  // Read before the real call, which overwrites these lengths with its results. -1 stands for a
  // missing struct.
  c.numbers = {urlLength, flags,
               parts ? static_cast<long long>(parts->dwStructSize) : -1,
               parts ? static_cast<long long>(parts->dwSchemeLength) : -1,
               parts ? static_cast<long long>(parts->dwHostNameLength) : -1,
               parts ? static_cast<long long>(parts->dwUserNameLength) : -1,
               parts ? static_cast<long long>(parts->dwPasswordLength) : -1,
               parts ? static_cast<long long>(parts->dwUrlPathLength) : -1,
               parts ? static_cast<long long>(parts->dwExtraInfoLength) : -1};
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpCrackUrl(url, urlLength, flags, parts));
}

WinHttpHandle FailingWinHttp::WinHttpOpen(const char16_t* agent, Dword accessType,
                                          const char16_t* proxyName,
                                          const char16_t* proxyBypass,
                                          Dword flags) {
  WinHttpCall c = NewCall("WinHttpOpen", "");
  c.strings = {Str(agent), Str(proxyName), Str(proxyBypass)};
  c.numbers = {accessType, flags};
  // Nothing has been opened for real at this point, so the null result leaves no handle to close.
  if (Failing(c)) {
    Finish(c, false);
    return nullptr;
  }
  WinHttpHandle h = real_.WinHttpOpen(agent, accessType, proxyName, proxyBypass, flags);
  Remember(h, "session");
  Finish(c, h != nullptr);
  return h;
}

bool FailingWinHttp::WinHttpSetTimeouts(WinHttpHandle session, int resolve,
                                        int connect, int send, int receive) {
  WinHttpCall c = NewCall("WinHttpSetTimeouts", Role(session));
  c.numbers = {resolve, connect, send, receive};
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpSetTimeouts(session, resolve, connect, send, receive));
}

WinHttpHandle FailingWinHttp::WinHttpConnect(WinHttpHandle session,
                                             const char16_t* serverName,
                                             std::uint16_t serverPort,
                                             Dword reserved) {
  WinHttpCall c = NewCall("WinHttpConnect", Role(session));
  c.strings = {Str(serverName)};
  c.numbers = {serverPort, reserved};
  if (Failing(c)) {
    Finish(c, false);
    return nullptr;
  }
  WinHttpHandle h = real_.WinHttpConnect(session, serverName, serverPort, reserved);
  Remember(h, "connection");
  Finish(c, h != nullptr);
  return h;
}

WinHttpHandle FailingWinHttp::WinHttpOpenRequest(
    WinHttpHandle connection, const char16_t* verb, const char16_t* objectName,
    const char16_t* version, const char16_t* referrer,
    const char16_t** acceptTypes, Dword flags) {
  WinHttpCall c = NewCall("WinHttpOpenRequest", Role(connection));
  c.strings = {Str(verb), Str(objectName), Str(version), Str(referrer)};
  // Only whether a list of accept types was given is kept, not its entries.
  c.numbers = {acceptTypes == nullptr ? 0 : 1, flags};
  if (Failing(c)) {
    Finish(c, false);
    return nullptr;
  }
  WinHttpHandle h = real_.WinHttpOpenRequest(connection, verb, objectName, version,
                                             referrer, acceptTypes, flags);
  Remember(h, "request");
  Finish(c, h != nullptr);
  return h;
}

bool FailingWinHttp::WinHttpSetCredentials(WinHttpHandle request,
                                           Dword authTargets, Dword authScheme,
                                           const char16_t* userName,
                                           const char16_t* password,
                                           void* authParams) {
  WinHttpCall c = NewCall("WinHttpSetCredentials", Role(request));
  c.strings = {Str(userName), Str(password)};
  c.numbers = {authTargets, authScheme, authParams == nullptr ? 0 : 1};
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpSetCredentials(request, authTargets, authScheme,
                                               userName, password, authParams));
}

bool FailingWinHttp::WinHttpSetOption(WinHttpHandle handle, Dword option,
                                      void* buffer, Dword bufferLength) {
  WinHttpCall c = NewCall("WinHttpSetOption", Role(handle));
  long long value = -1;
  // Only an option of Dword size is decoded; others keep -1. The two cannot be confused, because a
  // Dword of all ones is stored as 4294967295. The copy avoids relying on the alignment of the
  // untyped buffer.
  if (buffer != nullptr && bufferLength == sizeof(Dword)) {
    Dword v;
    std::memcpy(&v, buffer, sizeof(v));
    value = v;
  }
  c.numbers = {option, value, bufferLength};
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpSetOption(handle, option, buffer, bufferLength));
}

bool FailingWinHttp::WinHttpAddRequestHeaders(WinHttpHandle request,
                                              const char16_t* headers,
                                              Dword length, Dword modifiers) {
  WinHttpCall c = NewCall("WinHttpAddRequestHeaders", Role(request));
  // The same length goes to Str and to the real call, so the text logged is what was passed, even
  // without a terminating zero.
  c.strings = {Str(headers, length)};
  c.numbers = {length, modifiers};
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpAddRequestHeaders(request, headers, length, modifiers));
}

bool FailingWinHttp::WinHttpSendRequest(WinHttpHandle request,
                                        const char16_t* headers,
                                        Dword headersLength, const void* optional,
                                        Dword optionalLength, Dword totalLength,
                                        std::uintptr_t context) {
  WinHttpCall c = NewCall("WinHttpSendRequest", Role(request));
  c.strings = {headers == nullptr ? Text("(null)") : Str(headers, headersLength)};
  // The body itself is not logged, only its length and the announced total.
  c.numbers = {headersLength, optionalLength, totalLength,
               static_cast<long long>(context)};
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpSendRequest(request, headers, headersLength, optional,
                                            optionalLength, totalLength, context));
}

bool FailingWinHttp::WinHttpReceiveResponse(WinHttpHandle request, void* reserved) {
  WinHttpCall c = NewCall("WinHttpReceiveResponse", Role(request));
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpReceiveResponse(request, reserved));
}

bool FailingWinHttp::WinHttpQueryDataAvailable(WinHttpHandle request,
                                               Dword* bytesAvailable) {
  WinHttpCall c = NewCall("WinHttpQueryDataAvailable", Role(request));
  if (Failing(c)) return Finish(c, false);
  bool ok = real_.WinHttpQueryDataAvailable(request, bytesAvailable);
  // Filled in after the real call, since the count is its result. An injected failure leaves the
  // list empty, and a real failure gives -1.
  c.numbers = {ok && bytesAvailable ? static_cast<long long>(*bytesAvailable) : -1};
  return Finish(c, ok);
}

bool FailingWinHttp::WinHttpReadData(WinHttpHandle request, void* buffer,
                                     Dword toRead, Dword* bytesRead) {
  WinHttpCall c = NewCall("WinHttpReadData", Role(request));
  c.numbers = {toRead};
  if (Failing(c)) return Finish(c, false);
  bool ok = real_.WinHttpReadData(request, buffer, toRead, bytesRead);
  // A read that reached the real call has two numbers, the size asked for and the size read; an
  // injected failure has only the first.
  c.numbers.push_back(bytesRead ? static_cast<long long>(*bytesRead) : -1);
  return Finish(c, ok);
}

bool FailingWinHttp::WinHttpQueryHeaders(WinHttpHandle request, Dword infoLevel,
                                         const char16_t* name, void* buffer,
                                         Dword* bufferLength, Dword* index) {
  WinHttpCall c = NewCall("WinHttpQueryHeaders", Role(request));
  c.strings = {Str(name)};
  // The length and index are the values passed in, read before the call can change them. A 0 in
  // second place marks a call without a buffer, the usual way to ask for the size needed.
  c.numbers = {infoLevel, buffer == nullptr ? 0 : 1,
               bufferLength ? static_cast<long long>(*bufferLength) : -1,
               index ? static_cast<long long>(*index) : -1};
  if (Failing(c)) return Finish(c, false);
  return Finish(c, real_.WinHttpQueryHeaders(request, infoLevel, name, buffer,
                                             bufferLength, index));
}

bool FailingWinHttp::WinHttpCloseHandle(WinHttpHandle handle) {
  // The role is looked up here because the entry is erased further down.
  WinHttpCall c = NewCall("WinHttpCloseHandle", Role(handle));
  // The wrapped call still runs, so a handle opened for real is never
  // leaked by an injected failure.
  bool ok = real_.WinHttpCloseHandle(handle);
  if (Failing(c)) ok = false;
  // Erased even when the failure is injected, since the real close has already run; closing the
  // handle again is then logged as "unknown".
  roles_.erase(handle);
  return Finish(c, ok);
}

}  // namespace cr
