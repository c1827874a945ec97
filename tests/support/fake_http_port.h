// An HttpPort for tests: answers from a table of canned responses (by
// address; anything else gets a 404) and records every request it was
// asked for, in order, as "GET url" or "POST url body". A hook runs before
// each answer, so a test can act while a request is in flight. One port
// belongs to one run: it is not meant to be shared between threads.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_FAKE_HTTP_PORT_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_FAKE_HTTP_PORT_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/port.h"
#include "system/codepage.h"
#include "text/text.h"

namespace cr {

class FakeHttpPort : public HttpPort {
 public:
  // `url` answers with `status` and `body` (the status text is made from
  // the number: "200 OK", "404 Not Found", or the number alone).
  void Serve(const std::string& url, int status, const std::string& body) {
    answers_[url] = Answer{status, body, HttpError::kNone};
  }
  // `url` fails without a response, as the request layer would report it.
  void Fail(const std::string& url, HttpError error) {
    answers_[url] = Answer{0, std::string(), error};
  }

  HttpResult Fetch(const HttpRequest& request) override {
    const bool post = request.kind == HttpRequest::Kind::kScriptPost;
    requests_.push_back((post ? "POST " : "GET ") + request.url.str() +
                        (post ? " " + request.body.str() : std::string()));
    if (beforeAnswer) beforeAnswer(request);
    const auto it = answers_.find(request.url.str());
    const Answer answer = it != answers_.end() ? it->second : Answer{404, "gone", HttpError::kNone};
    HttpResult result;
    result.error = answer.error;
    if (answer.error != HttpError::kNone) {
      result.message = HttpErrorMessage(answer.error);
      return result;
    }
    result.status = answer.status;
    result.message = Text(StatusText(answer.status));
    result.headers = Text("HTTP/1.1 " + StatusText(answer.status) + "\r\n\r\n");
    if (!request.discardBody) result.text = Text(answer.body);
    if (request.wantBytes) result.bytes = ByteSet(answer.body);
    return result;
  }

  const std::vector<std::string>& requests() const { return requests_; }
  std::function<void(const HttpRequest&)> beforeAnswer;

 private:
  struct Answer {
    int status = 200;
    std::string body;
    HttpError error = HttpError::kNone;
  };
  static std::string StatusText(int status) {
    switch (status) {
      case 200: return "200 OK";
      case 404: return "404 Not Found";
      case 500: return "500 Internal Server Error";
    }
    return std::to_string(status);
  }

  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_FAKE_HTTP_PORT_H_
