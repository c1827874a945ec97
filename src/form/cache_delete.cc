// Cache-delete calls to the site's script, with the form encoding of the
// address.
#include "form/cache_delete.h"

#include <chrono>

#include "form/pacing.h"
#include "form/rebuild.h"
#include "system/codepage.h"
#include "system/desktop.h"

namespace cr {

namespace {

const char kBodyPrefix[] = "shanchuurl=";
const char kPageMarker[] = ".html";
constexpr int kPauseAfterCallMs = 100;

bool KeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '*';
}

}  // namespace

Text EncodeFormValue(const Text& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = value.byte(i);
    if (KeptAsIs(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return Text(std::move(out));
}

Text CacheDeleteBody(const Text& address) {
  // Sent raw, an address holding "&", "+", "%" or "#" would reach the
  // script cut short or with extra fields; encoded, the script's
  // $_POST['shanchuurl'] is exactly the address.
  return Text(kBodyPrefix) + EncodeFormValue(address);
}

bool CacheDeleteStage(Window& window, const Text& address,
                      const RunContext& context) {
  const StageFields fields(window, context.fields);
  if (!fields->OnlyToday() || fields->InterfaceUrl().empty()) return false;
  Text script = fields->InterfaceUrl();
  if (FindText(address, kPageMarker) != -1) return false;
  // A server that asked the run to hold off gets no call before that
  // either: the script usually sits on the same server.
  if (!ReadyForRequest(window, context)) return false;
  if (context.observer != nullptr) context.observer->OnCacheDelete(script, address);
  // The same request as WinInetFetch(script, 1, body) through the run's
  // port, under the run's deadline and stop flag; the script's reply is not
  // looked at, so it is dropped as it arrives.
  HttpRequest request;
  request.kind = HttpRequest::Kind::kScriptPost;
  request.url = script;
  request.body = CacheDeleteBody(address);
  request.discardBody = true;
  request.maxSeconds = context.maxSeconds;
  request.stop = context.stop;
  if (context.pacing != nullptr) request.keptRoot = context.pacing->keptRoot();
  const auto started = std::chrono::steady_clock::now();
  const HttpResult answer = FetchThroughPort(context, request);
  if (context.observer != nullptr) {
    RequestResult result;
    result.kind = RequestKind::kCacheDelete;
    result.url = address;
    result.script = script;
    result.status = answer.status;
    result.message = answer.message;
    result.error = answer.error;
    result.transportFailed = answer.transportFailed();
    result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count();
    NoteStoppedRequest(result, context.stop);
    context.observer->OnRequest(result);
  }
  DesktopOf(context).SleepMs(kPauseAfterCallMs);
  return true;
}

}  // namespace cr
