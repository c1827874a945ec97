// The system port: the two request layers behind HttpPort.
#include "http/port.h"

#include "http/winhttp/fetch.h"
#include "http/wininet/fetch.h"

namespace cr {

namespace {

constexpr int kPostMethod = 1;

HttpResult FetchPage(const HttpRequest& request) {
  WinHttpFetchArgs args;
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
  result.text = WinHttpFetch(args);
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

HttpResult PostToScript(const HttpRequest& request) {
  WinInetFetchArgs args;
  args.url = request.url;
  args.method = kPostMethod;
  args.bodyText = request.body;
  args.discardBody = request.discardBody;
  args.maxSeconds = request.maxSeconds;
  args.stop = request.stop;
  args.keptRoot = request.keptRoot;
  HttpResult result;
  const ByteSet body = WinInetFetch(args);
  result.status = args.statusOut;
  result.error = args.errorOut;
  result.message = std::move(args.messageOut);
  result.headers = std::move(args.headersOut);
  if (request.wantBytes) result.bytes = body;
  return result;
}

class SystemPort final : public HttpPort {
 public:
  HttpResult Fetch(const HttpRequest& request) override {
    return request.kind == HttpRequest::Kind::kScriptPost ? PostToScript(request)
                                                          : FetchPage(request);
  }
};

}  // namespace

HttpPort& HttpPort::System() {
  static SystemPort port;
  return port;
}

}  // namespace cr
