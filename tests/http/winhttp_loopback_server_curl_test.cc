// The scripted loopback server that the request tests stand on, driven by
// plain libcurl: request bodies in both framings, the interim answer to
// "Expect: 100-continue", routes for absolute-form targets, computed
// answers, and a Stop() that returns while a scripted delay is running.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/loopback_server.h"

namespace cr {
namespace {

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request; returns the body, or "" and sets *code on failure.
std::string Get(const std::string& url, const std::string& body = "",
                std::initializer_list<const char*> headers = {},
                const char* proxy = "", CURLcode* code = nullptr) {
  CURL* easy = curl_easy_init();
  std::string out;
  curl_slist* list = nullptr;
  for (const char* h : headers) list = curl_slist_append(list, h);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out);
  if (!body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode rc = curl_easy_perform(easy);
  if (code != nullptr) *code = rc;
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return out;
}

TEST(LoopbackServerTest, RecordsRequestsAndServesRoutes) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.Respond("/fixed", HttpResponse("HTTP/1.1 200 OK", {"X-A: 1"}, "fixed"));
  int count = 0;
  server.RespondWith("/echo", [&count](const RecordedRequest& r) {
    return HttpResponse("HTTP/1.1 200 OK", {},
                        std::to_string(++count) + ":" + r.method + ":" + r.body);
  });

  EXPECT_EQ(Get(server.Url("/fixed")), "fixed");
  EXPECT_EQ(Get(server.Url("/echo"), "a=1"), "1:POST:a=1");
  EXPECT_EQ(Get(server.Url("/echo"), "chunked body",
                {"Transfer-Encoding: chunked"}),
            "2:POST:chunked body");
  EXPECT_EQ(Get(server.Url("/echo"), std::string(2000, 'e'),
                {"Expect: 100-continue"}),
            "3:POST:" + std::string(2000, 'e'));
  // Through the server as a proxy: the absolute target finds the route.
  std::string proxy = server.Url("");
  EXPECT_EQ(Get("http://site.invalid/fixed", "", {}, proxy.c_str()), "fixed");
  EXPECT_EQ(Get(server.Url("/none")), "not found");

  ASSERT_TRUE(server.WaitForRequests(6, std::chrono::seconds(1)));
  auto r = server.Requests();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[0].target, "/fixed");
  EXPECT_EQ(r[0].version, "HTTP/1.1");
  EXPECT_EQ(r[0].HeaderNames(), (std::vector<std::string>{"Host", "Accept"}));
  EXPECT_EQ(r[0].raw, "GET /fixed HTTP/1.1\r\n" + r[0].header_block + "\r\n");
  EXPECT_EQ(r[2].body, "chunked body");
  EXPECT_NE(r[2].raw.find("0\r\n\r\n"), std::string::npos);
  EXPECT_EQ(r[4].target, "http://site.invalid/fixed");
  EXPECT_EQ(r[4].Header("host"), "site.invalid");
  server.ClearRequests();
  EXPECT_TRUE(server.Requests().empty());
}

TEST(LoopbackServerTest, ScriptedFaultsAndPromptStop) {
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.Respond("/hangup", "", {.close_without_answer = true});
  server.Respond("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly this");
  server.Respond("/slow", HttpResponse("HTTP/1.1 200 OK", {}, "late"),
                 {.delay_ms = 60000});

  CURLcode code = CURLE_OK;
  EXPECT_EQ(Get(server.Url("/hangup"), "", {}, "", &code), "");
  EXPECT_EQ(code, CURLE_GOT_NOTHING);
  EXPECT_EQ(Get(server.Url("/cut"), "", {}, "", &code), "only this");
  EXPECT_EQ(code, CURLE_PARTIAL_FILE);

  // A client stuck on the slow route; Stop() must not wait out the delay.
  std::thread client([&] { Get(server.Url("/slow")); });
  ASSERT_TRUE(server.WaitForRequests(3, std::chrono::seconds(2)));
  auto start = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  client.join();
  server.Stop();  // a second Stop is harmless
}

}  // namespace
}  // namespace cr
