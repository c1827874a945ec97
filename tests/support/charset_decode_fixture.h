// A fixture for the tests of DecodeResponseText, and the pages they feed
// it.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_CHARSET_DECODE_FIXTURE_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_CHARSET_DECODE_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/winhttp/charset.h"
#include "support/fake_desktop.h"
#include "system/codepage.h"

namespace cr {

class CharsetDecodeFixture : public ::testing::Test {
 protected:
  // Runs the decoding with `text` being the body read byte for byte, as the
  // fetch produces it, and records the COM depth at each event processing.
  Text Decode(const std::string& body) { return Decode(body, Text(body)); }
  Text Decode(const std::string& body, const Text& text) {
    std::vector<int> depths;
    desktop_.onProcessEvents = [&] { depths.push_back(ComInitializeDepth()); };
    const int base = ComInitializeDepth();
    Text result;
    {
      RegexObject regex(kCodePageGbk);
      result = DecodeResponseText(regex, ByteSet(body), text, [this] { desktop_.ProcessEvents(); });
      EXPECT_EQ(ComInitializeDepth(), base + 1);
    }
    EXPECT_EQ(ComInitializeDepth(), base);
    // Events run inside both initialisations: the object's and the call's.
    for (int d : depths) EXPECT_EQ(d, base + 2);
    return result;
  }

  FakeDesktop desktop_;
};

// A whole HTML page with `meta` in its head and `content` as its body.
inline std::string Page(const std::string& meta, const std::string& content) {
  return "<html><head>" + meta + "<title>t</title></head><body>" + content +
         "</body></html>";
}

// The GBK bytes of the UTF-8 text `utf8`.
inline std::string GbkBytes(const std::string& utf8) {
  return TextToBytes(Utf8ToText(utf8)).str();
}

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_CHARSET_DECODE_FIXTURE_H_
