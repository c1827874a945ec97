// Tests of the response decoding over the POSIX build's own stream: names
// the stream does not know, and bytes that are not valid in the declared
// character set.
#include <gtest/gtest.h>

#include <string>

#include "http/winhttp/charset.h"
#include "support/charset_decode_fixture.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

class DecodeOwnStreamTest : public CharsetDecodeFixture {};

TEST_F(DecodeOwnStreamTest, MisspeltOrHostileNamesNeverBreakTheText) {
  // A name cut short by the 1024-byte head is just another unknown name.
  const std::string cut =
      std::string(1024 - 17, ' ') + "<meta charset=utf-8>" + GbkBytes("中文");
  EXPECT_EQ(Decode(cut), Text(cut));

  const std::string content = GbkBytes("中文 abc");
  for (const char* name : {"utf-9", "x-unknown", "--", "_",
                           "a_very_long_name_"
                           "that_goes_on_and_on_and_on_and_on_and_on"}) {
    const std::string body =
        Page(std::string("<meta charset=") + name + ">", content);
    // Read in the program's own code page: the text comes back as it was.
    EXPECT_EQ(Decode(body), Text(body)) << name;
  }
  // Bytes that are not valid in the declared set still give a full text.
  const std::string bad = Page("<meta charset=utf-8>",
                               "a\xFF\xFE"
                               "b");
  EXPECT_EQ(TextToUtf8(Decode(bad)), Page("<meta charset=utf-8>", "a??b"));
}

}  // namespace
}  // namespace cr
