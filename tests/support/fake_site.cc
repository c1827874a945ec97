// The site that answers through the run's port.
#include "support/fake_site.h"

#include <chrono>
#include <thread>
#include <utility>

#include "http/winhttp/charset.h"
#include "system/codepage.h"

namespace cr {

namespace {

// The default request headers of the page layer, as far as the run tests
// look at them: the User-Agent line, the caller's own when it gives one.
constexpr char kDefaultUserAgent[] =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";

// Folds only the ASCII letters, by adding 32, so the result does not depend on the locale. Other
// bytes must match exactly.
bool StartsWithIgnoringCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The answer the system port makes of `raw`, for `request`.
HttpResult AnswerFrom(const std::string& raw, const HttpRequest& request) {
  HttpResult result;
  const bool script = request.kind == HttpRequest::Kind::kScriptPost;
  const size_t end = raw.find("\r\n\r\n");
  // rfind with position 0 matches only at the very start. An empty `raw`, which Answer passes for
  // a route that closes without answering, also ends here.
  if (raw.rfind("HTTP/", 0) != 0 || end == std::string::npos) {
    result.error = script ? HttpError::kScriptNoResponse : HttpError::kNoResponse;
    result.message = HttpErrorMessage(result.error);
    return result;
  }
  // The four extra characters keep the blank line in the block, so every header line ends in CRLF
  // and the search in the loop below always finds one.
  const std::string block = raw.substr(0, end + 4);
  std::string body = raw.substr(end + 4);
  const size_t lineEnd = block.find("\r\n");
  const std::string statusLine = block.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code occupies offsets 9 to 11, hence the minimum length of 12; a
  // shorter line gives status 0.
  result.status = statusLine.size() >= 12 ? std::stoi(statusLine.substr(9, 3)) : 0;
  result.message = Text(statusLine.size() > 9 ? statusLine.substr(9) : std::string());
  result.headers = Text(block);
  // The body ends at its Content-Length; one that stops short broke off.
  bool cut = false;
  size_t at = lineEnd + 2;
  while (at < block.size()) {
    const size_t next = block.find("\r\n", at);
    const std::string line = block.substr(at, next - at);
    if (StartsWithIgnoringCase(line, "content-length:")) {
      // The prefix is 15 characters long, and stoul skips the space after it. For the body
      // "hello", a length of 3 leaves "hel", while a length of 10 keeps all five bytes and sets
      // `cut`.
      const size_t length = std::stoul(line.substr(15));
      if (body.size() < length) cut = true;
      if (body.size() > length) body.resize(length);
    }
    at = next + 2;
  }
  // A kept body stops at the request's limit, as a read that broke off.
  if (!request.discardBody && request.maxBodyBytes >= 1 &&
      body.size() > static_cast<size_t>(request.maxBodyBytes)) {
    body.resize(static_cast<size_t>(request.maxBodyBytes));
    cut = true;
  }
  // Only the error and the message change: status, headers and the partial body stay available to
  // the caller. This comes before the discardBody return, so a short body is reported even when
  // nobody keeps it.
  if (cut) {
    result.error = script ? HttpError::kScriptReadFailed : HttpError::kReadFailed;
    result.message = HttpErrorMessage(result.error);
  }
  if (request.discardBody) return result;
  if (request.wantBytes) result.bytes = ByteSet(body);
  // A script post never gets text from here, only bytes when it asks for them.
  if (!script && request.wantText) {
    RegexObject regex(kCodePageGbk);
    const ByteSet bytes(body);
    result.text = DecodeResponseText(regex, bytes, BytesToText(bytes), request.processEvents);
  }
  return result;
}

}  // namespace

// Answer reads the flag under the same mutex, so a request that has already passed that check
// still gets its answer.
void FakeSite::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
}

void FakeSite::Respond(const std::string& path, std::string raw_response, RouteOptions options) {
  // A fixed response is stored as a handler that returns a copy of it each time, so Answer has one
  // kind of route to deal with.
  RespondWith(path, [raw = std::move(raw_response)](const RecordedRequest&) { return raw; },
              options);
}

void FakeSite::RespondWith(const std::string& path, Handler handler, RouteOptions options) {
  std::lock_guard<std::mutex> lock(mu_);
  // Registering a path again replaces its earlier route, options included.
  routes_[path] = Route{std::move(handler), options};
}

void FakeSite::SetDefault(std::string raw_response) {
  std::lock_guard<std::mutex> lock(mu_);
  default_response_ = std::move(raw_response);
}

std::vector<RecordedRequest> FakeSite::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeSite::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

// The events run after Answer has released the mutex, so a callback may use the site again.
HttpResult FakeSite::Fetch(const HttpRequest& request) {
  HttpResult result = Answer(request);
  // The page layer lets the window handle its events once a request is
  // over, however it ended.
  if (request.kind == HttpRequest::Kind::kPage && request.processEvents) {
    request.processEvents();
  }
  return result;
}

HttpResult FakeSite::Answer(const HttpRequest& request) {
  const bool script = request.kind == HttpRequest::Kind::kScriptPost;
  const std::string url = request.url.str();
  const std::string base = Base();
  Route route;
  std::string raw;
  RecordedRequest recorded;
  // An address without its scheme cannot be split into its parts.
  if (!script && !StartsWithIgnoringCase(url, "http://") &&
      !StartsWithIgnoringCase(url, "https://")) {
    HttpResult none;
    none.error = HttpError::kBadUrl;
    none.message = HttpErrorMessage(none.error);
    return none;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || url.compare(0, base.size(), base) != 0 ||
        (url.size() > base.size() && url[base.size()] != '/')) {
      HttpResult none;
      none.error = script ? HttpError::kScriptNoResponse : HttpError::kSend;
      none.message = HttpErrorMessage(none.error);
      return none;
    }
    recorded.method = script ? "POST" : "GET";
    recorded.target = url.size() > base.size() ? url.substr(base.size()) : "/";
    recorded.version = "HTTP/1.1";
    if (!script) {
      recorded.header_block =
          "User-Agent: " +
          (request.userAgent.empty() ? std::string(kDefaultUserAgent) : request.userAgent.str()) +
          "\r\n";
    } else {
      recorded.header_block = "Content-Type: application/x-www-form-urlencoded\r\n";
      recorded.body = request.body.str();
    }
    // Recorded before any delay or handler, so a test can see a request that is still waiting for
    // its answer.
    requests_.push_back(recorded);
    const auto it = routes_.find(recorded.target);
    if (it != routes_.end()) {
      // The route is copied so that its handler can run without the mutex. The handler may then
      // call Respond or Requests, which take the same non-recursive lock.
      route = it->second;
    } else {
      raw = default_response_;
    }
  }
  if (route.handler) {
    if (route.options.delay_ms > 0) {
      // Sleeping outside the lock lets other threads' requests be answered meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(route.options.delay_ms));
    }
    if (route.options.close_without_answer) raw.clear();
    else raw = route.handler(recorded);
  }
  return AnswerFrom(raw, request);
}

std::string SitemapResponse(const FakeSite& site, const std::vector<std::string>& paths) {
  std::string body;
  for (const std::string& p : paths) body += site.Url(p) + "\r\n";
  return HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/plain"}, body);
}

std::vector<std::string> RequestTargets(const FakeSite& site) {
  std::vector<std::string> targets;
  for (const RecordedRequest& r : site.Requests()) targets.push_back(r.method + " " + r.target);
  return targets;
}

}  // namespace cr
