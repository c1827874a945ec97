// The cache-delete call against a real PHP script on PHP's built-in server:
// what the script finds in $_POST and in the raw body is what was sent.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/wininet/fetch.h"
#include "support/php_server.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The fixture answers one "key=value" a line.
std::map<std::string, std::string> ParseAnswer(const std::string& body) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class WinInetPhpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(php_.Start(PhpServer::FixtureDir())) << php_.error();
  }
  PhpServer php_;
};

TEST_F(WinInetPhpTest, CacheDeleteScriptReceivesTheAddressAsSent) {
  const std::string script = php_.Url("/shanchu.php");
  const Text kAddresses[] = {
      "http://www.example.com/news/",
      "http://www.example.com/list_2/?page=3",
      Utf8ToText("http://www.example.com/栏目/"),  // GBK bytes, unescaped
  };
  std::vector<std::string> expected;
  for (const Text& address : kAddresses) {
    SCOPED_TRACE(address.str());
    const Text body = "shanchuurl=" + address;
    const ByteSet answer = WinInetFetch(script, 1, body);
    auto fields = ParseAnswer(answer.str());
    EXPECT_EQ(fields["method"], "POST");
    EXPECT_EQ(fields["uri"], "/shanchu.php");
    EXPECT_EQ(fields["body"], Hex(body.str()));
    EXPECT_EQ(fields["shanchuurl"], Hex(address.str()));
    EXPECT_EQ(fields["content_type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(fields["user_agent"],
              "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_EQ(fields["referer"], script);
    EXPECT_EQ(fields["accept_language"], "zh-cn");
    expected.push_back(address.str());
  }
  EXPECT_EQ(php_.Received(), expected);
}

TEST_F(WinInetPhpTest, AddressWithFormCharactersIsSentUnencoded) {
  // No percent-encoding: the raw body is exact, and PHP reads "&" as the
  // start of another field, as it would on the site.
  const Text body = "shanchuurl=http://x/a b&c=1";
  const ByteSet answer = WinInetFetch(php_.Url("/shanchu.php"), 1, body);
  auto fields = ParseAnswer(answer.str());
  EXPECT_EQ(fields["body"], Hex(body.str()));
  EXPECT_EQ(fields["shanchuurl"], Hex("http://x/a b"));
}

TEST_F(WinInetPhpTest, MissingScriptStillReturnsTheErrorPage) {
  const ByteSet answer = WinInetFetch(php_.Url("/missing.php"), 1, "shanchuurl=x");
  EXPECT_NE(answer.str().find("404"), std::string::npos) << answer.str();
  EXPECT_TRUE(php_.Received().empty());
}

}  // namespace
}  // namespace cr
