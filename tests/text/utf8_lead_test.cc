// The one UTF-8 sequence decoder: every scalar value round-trips, and each
// kind of malformed input gives its one defined result (U+FFFD over the
// maximal invalid subsequence).
#include "text/utf8_lead.h"

#include <gtest/gtest.h>

#include <string>

namespace cr {
namespace {

using text_internal::DecodeUtf8Sequence;
using text_internal::Utf8Sequence;

// Passes the string's own size, so an encoded U+0000 arrives as one real byte instead of ending
// the input.
Utf8Sequence Decode(const std::string& s) {
  return DecodeUtf8Sequence(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Picks the shortest form by range, then puts six bits in each trailing byte: 0x4E2D gives E4, B8,
// AD. It does not reject surrogates or values above 0x10FFFF, so callers must keep those out.
std::string Encode(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

TEST(Utf8SequenceTest, EveryScalarValueDecodesWithItsLengthWhateverFollows) {
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values; Encode would turn 0xD800 into ED A0 80, which the
    // malformed cases below expect to be refused.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string bytes = Encode(cp);
    // A following byte, even a continuation byte, is not part of it.
    const Utf8Sequence seq = Decode(bytes + "\x80");
    // ASSERT ends the test at the first bad value, where EXPECT could print over a million
    // failures.
    ASSERT_TRUE(seq.valid) << std::hex << cp;
    ASSERT_EQ(seq.codePoint, cp);
    ASSERT_EQ(seq.length, static_cast<int>(bytes.size())) << std::hex << cp;
  }
}

TEST(Utf8SequenceTest, MalformedInputGivesReplacementOverTheMaximalSubsequence) {
  // Literals such as "\x80" "a" are split because a hex escape would otherwise take the letter as
  // another digit.
  struct Case {
    const char* what;
    std::string bytes;
    // Bytes the replacement covers. E4 B8 could still begin a character, so it counts 2; E0 80
    // never can, so only E0 counts.
    int length;
  } const kCases[] = {
      {"stray continuation byte", "\x80" "a", 1},
      {"last continuation byte", "\xBF", 1},
      {"C0 lead", "\xC0\xAF", 1},
      {"C1 lead", "\xC1\xBF", 1},
      {"F5 lead", "\xF5\x80\x80\x80", 1},
      {"FF", "\xFF", 1},
      {"overlong three-byte", "\xE0\x80\x80", 1},
      {"overlong three-byte, highest", "\xE0\x9F\xBF", 1},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 1},
      {"encoded surrogate", "\xED\xA0\x80", 1},
      {"encoded low surrogate", "\xED\xBF\xBF", 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 1},
      {"two-byte lead then ASCII", "\xC3" "a", 1},
      {"three-byte broken after one", "\xE4\xB8" "a", 2},
      {"three-byte broken by a lead", "\xE4\xB8\xE4\xB8\xAD", 2},
      {"four-byte broken after two", "\xF0\x9F\x98" "a", 3},
      {"two-byte cut off", "\xC3", 1},
      {"three-byte cut off", "\xE4\xB8", 2},
      {"four-byte cut off", "\xF0\x9F\x98", 3},
      {"lead alone at the end", "\xE4", 1},
  };
  for (const Case& c : kCases) {
    const Utf8Sequence seq = Decode(c.bytes);
    EXPECT_FALSE(seq.valid) << c.what;
    EXPECT_EQ(seq.codePoint, 0xFFFDu) << c.what;
    EXPECT_EQ(seq.length, c.length) << c.what;
  }
  // Called directly because Decode would pass a string's non-null data pointer. Empty input
  // consumes nothing, so a loop advancing by length must stop at the end itself.
  const Utf8Sequence empty = DecodeUtf8Sequence(nullptr, 0);
  EXPECT_FALSE(empty.valid);
  EXPECT_EQ(empty.length, 0);
}

}  // namespace
}  // namespace cr
