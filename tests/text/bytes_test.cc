// Byte sets: the clamping of BytesLeft and BytesMid (which, unlike TextMid,
// reads from the first byte for a start below 1), NUL bytes kept inside a
// set and cut when it becomes Text.
#include "text/bytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/text_printer.h"

namespace cr {
namespace {

ByteSet B(std::string_view s) { return ByteSet(std::string(s)); }

TEST(BytesTest, LeftAndMidClamp) {
  const ByteSet abc = B(std::string_view("a\0c", 3));
  struct Case {
    bool mid;
    int start, n;
    std::string want;
  } kCases[] = {
      {false, 0, 2, std::string("a\0", 2)},
      {false, 0, 9, std::string("a\0c", 3)},
      {false, 0, 0, ""},
      {false, 0, -1, ""},
      {true, 0, 2, std::string("a\0", 2)},
      {true, -5, 1, "a"},
      {true, 2, 9, std::string("\0c", 2)},
      {true, 3, 1, "c"},
      {true, 4, 1, ""},  // count + 1
      {true, 5, 1, ""},  // count + 2
      {true, INT_MAX, INT_MAX, ""},
      {true, 1, -3, ""},
      {true, 1, INT_MAX, std::string("a\0c", 3)},
  };
  for (const auto& c : kCases) {
    const ByteSet got = c.mid ? BytesMid(abc, c.start, c.n) : BytesLeft(abc, c.n);
    EXPECT_EQ(got.str(), c.want) << (c.mid ? "mid " : "left ") << c.start << " " << c.n;
  }
}

TEST(BytesTest, TextConversions) {
  EXPECT_EQ(BytesToText(B(std::string_view("\0ab", 3))).str(), "");
  EXPECT_EQ(BytesToText(B(std::string_view("ab\0c", 4))).str(), "ab");
  EXPECT_EQ(BytesToText(B("\xB0\xA1x")).str(), "\xB0\xA1x");
  // The copying form (the ones above take their byte sets over) leaves
  // its argument as it was.
  const ByteSet kept = B(std::string_view("ab\0c", 4));
  EXPECT_EQ(BytesToText(kept).str(), "ab");
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(TextToBytes("abc"), B("abc"));
  EXPECT_EQ(ByteLength(TextToBytes("abc")), 3);  // no terminator
  EXPECT_TRUE(TextToBytes(Text()).empty());
}

TEST(BytesTest, BuildingAndComparing) {
  EXPECT_TRUE(ConcatBytes(ByteSet(), ByteSet(), ByteSet()).empty());
  EXPECT_EQ(ConcatBytes(B("ab"), ByteSet(), B(std::string_view("\0", 1))).str(),
            std::string("ab\0", 3));
  // Equal bytes are equal whatever their history.
  ByteSet grown;
  grown.append("ab", 2);
  EXPECT_EQ(grown, BytesMid(B("xab"), 2, 5));
  EXPECT_NE(B("ab"), B(std::string_view("ab\0", 3)));
  EXPECT_EQ(BlankBytes(3).str(), std::string(3, '\0'));
  EXPECT_TRUE(BlankBytes(0).empty());
  EXPECT_TRUE(BlankBytes(-1).empty());
  const char buffer[] = {'x', '\0', 'y'};
  EXPECT_EQ(BytesFromPointer(buffer, 3).str(), std::string(buffer, 3));
  EXPECT_TRUE(BytesFromPointer(buffer, 0).empty());
  EXPECT_TRUE(BytesFromPointer(nullptr, 5).empty());
  EXPECT_TRUE(BytesFromPointer(buffer, -1).empty());
}

TEST(BytesTest, ByteAtAndBitOr) {
  const ByteSet set = B("\xFF\x01");
  EXPECT_EQ(ByteAt(set, 1), 255);
  EXPECT_EQ(ByteAt(set, 2), 1);
  EXPECT_EQ(ByteAt(set, 3), 0);  // out of range reads nothing
  EXPECT_EQ(ByteAt(set, 0), 0);
  EXPECT_EQ(BitOr(1, 0x2000), 0x2001);
  EXPECT_EQ(BitOr(0x10, 0x10, 0x1), 0x11);
  EXPECT_EQ(BitOr(-1, 0), -1);
}

}  // namespace
}  // namespace cr
