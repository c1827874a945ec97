// The system port: the two request layers behind HttpPort.
#include "http/port.h"

#include "http/winhttp/fetch.h"
#include "http/winhttp/winhttp_api.h"
#include "http/wininet/fetch.h"
#include "http/wininet/wininet_api.h"

namespace cr {

namespace {

constexpr int kPostMethod = 1;

// Copies the request into the page layer's argument struct, which also carries the results back:
// its fields ending in Out are read only after WinHttpFetch has returned.
HttpResult FetchPage(const HttpRequest& request, unsigned codePage, WinHttpApi& api) {
  WinHttpFetchArgs args;
  args.codePage = codePage;
  args.url = request.url;
  // A User-Agent line of the caller's own keeps the default one out.
  if (!request.userAgent.empty()) args.headers = Text("User-Agent: ") + request.userAgent;
  args.wantBodyOut = request.wantBytes;
  args.wantText = request.wantText;
  args.discardBody = request.discardBody;
  args.maxSeconds = request.maxSeconds;
  args.maxBodyBytes = request.maxBodyBytes;
  args.stop = request.stop;
  args.keptSession = request.keptSession;
  args.processEvents = request.processEvents;
  HttpResult result;
  result.text = WinHttpFetch(args, api);
  result.status = args.statusOut;
  result.resent = args.resentOut;
  // A body that broke off may still have the status text in messageOut;
  // the result tells the truth about it.
  result.error = args.readFailedOut ? HttpError::kReadFailed : args.errorOut;
  result.message = args.readFailedOut ? HttpErrorMessage(HttpError::kReadFailed)
                                      : std::move(args.messageOut);
  result.headers = std::move(args.headersOut);
  result.bytes = std::move(args.bodyOut);
  return result;
}

// The user agent, the body size limit, the event callback and wantText are not passed on, as this
// layer's call is given none of them. The result's text stays empty and `resent` stays 0; a caller
// who needs the response body must set wantBytes.
HttpResult PostToScript(const HttpRequest& request, WinInetApi& api) {
  WinInetFetchArgs args;
  args.url = request.url;
  args.method = kPostMethod;
  args.bodyText = request.body;
  args.discardBody = request.discardBody;
  args.maxSeconds = request.maxSeconds;
  args.stop = request.stop;
  args.keptRoot = request.keptRoot;
  HttpResult result;
  const ByteSet body = WinInetFetch(args, api);
  result.status = args.statusOut;
  result.error = args.errorOut;
  result.message = std::move(args.messageOut);
  result.headers = std::move(args.headersOut);
  if (request.wantBytes) result.bytes = body;
  return result;
}

// Owns one object of each layer for as long as the port lives and lends it to every fetch. Both
// are created with the port, even if only one kind of request is ever made.
class SystemPort final : public HttpPort {
 public:
  explicit SystemPort(unsigned codePage)
      : codePage_(codePage), pages_(WinHttpApi::Create(codePage)), scripts_(WinInetApi::Create()) {}

  // Any kind other than kScriptPost goes to the page layer, so a new kind needs its own branch
  // here. The code page is handed on for pages only.
  HttpResult Fetch(const HttpRequest& request) override {
    return request.kind == HttpRequest::Kind::kScriptPost
               ? PostToScript(request, *scripts_)
               : FetchPage(request, codePage_, *pages_);
  }

 private:
  const unsigned codePage_;
  const std::unique_ptr<WinHttpApi> pages_;
  const std::unique_ptr<WinInetApi> scripts_;
};

}  // namespace

std::unique_ptr<HttpPort> NewSystemPort(unsigned codePage) {
  return std::make_unique<SystemPort>(codePage);
}

}  // namespace cr
