// WinHttpFetch against a real nginx on loopback ports: static pages in two
// character sets, redirects nginx makes, chunked bodies, redirects to other
// schemes that must not be followed, and a TLS server whose self-signed
// certificate must be refused - and, with that certificate trusted for the
// test, pages and redirects over TLS.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "http/winhttp/curl_common.h"
#include "http/winhttp/fetch.h"
#include "support/nginx_fixture.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

class WinHttpNginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new NginxFixture();
    std::string error;
    // nginx is part of the test machine; its absence is a failure.
    ASSERT_TRUE(nginx_->Start(&error)) << error;
    nginx_->WriteFile("sitemap.txt",
                      nginx_->Url("/a.html") + "\r\n" + nginx_->Url("/b.html") + "\r\n");
    nginx_->WriteFile("index.html", "<html>index</html>");
    nginx_->WriteFile(
        "gbk.html",
        "<meta charset=\"gbk\">" + Utf8ToText("中文页面").str());
    nginx_->WriteFile("utf8.html", "<meta charset=\"utf-8\">中文页面");
    nginx_->WriteFile("chunked/big.html", Big());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(nginx_->port(), 0); }

  static std::string Big() {
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += "line " + std::to_string(i) + "\n";
    return big;
  }
  static WinHttpFetchArgs Args(const std::string& url) {
    WinHttpFetchArgs a;
    a.url = url;
    return a;
  }

  static NginxFixture* nginx_;
};

NginxFixture* WinHttpNginxTest::nginx_ = nullptr;

TEST_F(WinHttpNginxTest, StaticPagesAndTheirCharacterSets) {
  struct Case {
    const char* path;
    std::string result_utf8;
  } const kCases[] = {
      {"/index.html", "<html>index</html>"},
      {"/gbk.html", "<meta charset=\"gbk\">中文页面"},
      // Re-decoded from UTF-8 into code page 936 text.
      {"/utf8.html", "<meta charset=\"utf-8\">中文页面"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    WinHttpFetchArgs a = Args(nginx_->Url(c.path));
    Text result = WinHttpFetch(a);
    EXPECT_EQ(TextToUtf8(result), c.result_utf8);
    EXPECT_EQ(a.messageOut, Text("200 OK"));
    EXPECT_EQ(a.headersOut.str().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(a.headersOut.str().substr(a.headersOut.size() - 4), "\r\n\r\n");
  }
  std::string sitemap = WinHttpFetch(Text(nginx_->Url("/sitemap.txt"))).str();
  EXPECT_EQ(sitemap, nginx_->Url("/a.html") + "\r\n" + nginx_->Url("/b.html") + "\r\n");
}

TEST_F(WinHttpNginxTest, RedirectsAndStatus) {
  struct Case {
    const char* path;
    bool no_redirect;
    const char* message;
    const char* body_starts;
    std::string location;
  } const kCases[] = {
      {"/moved-permanently", false, "200 OK", "<html>index", ""},
      {"/moved-temporarily", false, "200 OK", "<html>index", ""},
      {"/moved-permanently", true, "301 Moved Permanently", "<html>",
       nginx_->Url("/index.html")},
      {"/moved-temporarily", true, "302 Moved Temporarily", "<html>",
       nginx_->Url("/index.html")},
      {"/missing.html", false, "404 Not Found", "<html>", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + (c.no_redirect ? " no redirect" : ""));
    WinHttpFetchArgs a = Args(nginx_->Url(c.path));
    a.noRedirect = c.no_redirect;
    Text result = WinHttpFetch(a);
    EXPECT_EQ(TextToUtf8(a.messageOut), c.message);
    EXPECT_EQ(result.str().rfind(c.body_starts, 0), 0u) << result.str();
    EXPECT_EQ(a.locationOut.str(), c.location);
  }
}

TEST_F(WinHttpNginxTest, ChunkedBodyArrivesWhole) {
  WinHttpFetchArgs a = Args(nginx_->Url("/chunked/big.html"));
  Text result = WinHttpFetch(a);
  EXPECT_NE(a.headersOut.str().find("Transfer-Encoding: chunked\r\n"), std::string::npos)
      << a.headersOut.str();
  EXPECT_EQ(a.bodyOut.str(), Big());
  EXPECT_EQ(result.str(), Big());
}

TEST_F(WinHttpNginxTest, CookiesFromTheServer) {
  WinHttpFetchArgs a = Args(nginx_->Url("/set-cookie"));
  a.cookies = "old=1";
  EXPECT_EQ(WinHttpFetch(a), Text("cookie set"));
  EXPECT_EQ(a.cookiesOut, Text("sid=abc; old=1"));
  EXPECT_EQ(a.cookies, Text("sid=abc; old=1"));
}

TEST_F(WinHttpNginxTest, WhatMustNotBeFollowedOrTrusted) {
  struct Case {
    std::string url;
    const char* message;
  } const kCases[] = {
      {nginx_->Url("/to-file"), "712 服务器未响应!"},
      {nginx_->Url("/to-ftp"), "712 服务器未响应!"},
      // Self-signed: the certificate check fails before anything is read.
      {nginx_->TlsUrl("/index.html"), "711 发送请求失败!"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    WinHttpFetchArgs a = Args(c.url);
    a.headersOut = "untouched";
    EXPECT_EQ(WinHttpFetch(a), Text());
    EXPECT_EQ(TextToUtf8(a.messageOut), c.message);
    EXPECT_EQ(a.headersOut, Text("untouched"));
    EXPECT_TRUE(a.bodyOut.empty());
  }

  // The TLS server itself works for a client that trusts its certificate,
  // so the refusal above is the certificate check.
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  std::string url = nginx_->TlsUrl("/index.html");
  std::string cert = nginx_->CertificatePath();
  long status = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, cert.c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  EXPECT_EQ(status, 200);
  curl_easy_cleanup(easy);
}

// Trusting the test certificate only for this test shows the TLS path
// itself: pages arrive, a redirect on the same server is followed, and one
// from HTTPS down to plain HTTP is not (the redirect answer is the result).
TEST_F(WinHttpNginxTest, TrustedTls) {
  SetTrustedCertificatesForTesting(nginx_->CertificatePath());
  struct Case {
    std::string url;
    const char* message;
    const char* body_starts;
    std::string location;
  } const kCases[] = {
      {nginx_->TlsUrl("/index.html"), "200 OK", "<html>index", ""},
      {nginx_->TlsUrl("/moved-temporarily"), "200 OK", "<html>index", ""},
      {nginx_->TlsUrl("/to-plain"), "302 Moved Temporarily", "<html>",
       nginx_->Url("/index.html")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    WinHttpFetchArgs a = Args(c.url);
    Text result = WinHttpFetch(a);
    EXPECT_EQ(TextToUtf8(a.messageOut), c.message);
    EXPECT_EQ(result.str().rfind(c.body_starts, 0), 0u) << result.str();
    EXPECT_EQ(a.locationOut.str(), c.location);
  }
  SetTrustedCertificatesForTesting("");
  WinHttpFetchArgs again = Args(nginx_->TlsUrl("/index.html"));
  WinHttpFetch(again);
  EXPECT_EQ(TextToUtf8(again.messageOut), "711 发送请求失败!");
}

}  // namespace
}  // namespace cr
