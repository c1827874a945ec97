// Code-page conversions: the known GBK codes, the replacement rules for
// broken input, the buffer contract of the two system functions, and the
// Text <-> UTF-16 / UTF-8 helpers built on them.
#include "system/codepage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "support/text_printer.h"

namespace cr {
namespace {

std::u16string Decode(unsigned codePage, std::string_view bytes) {
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(n, MultiByteToWideChar(codePage, 0, bytes.data(),
                                     static_cast<int>(bytes.size()),
                                     out.data(), n));
  }
  return out;
}

std::string Encode(unsigned codePage, std::u16string_view wide,
                   bool* usedDefault = nullptr) {
  const int n = WideCharToMultiByte(codePage, 0, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, usedDefault);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(n, WideCharToMultiByte(codePage, 0, wide.data(),
                                     static_cast<int>(wide.size()), out.data(),
                                     n, nullptr, usedDefault));
  }
  return out;
}

TEST(CodePage, KnownGbkCodesMapBothWays) {
  struct Case {
    const char* bytes;
    char16_t unit;
  };
  const Case kCases[] = {
      {"\xD6\xD0", 0x4E2D},  // 中
      {"\xA1\xA4", 0x00B7},  // middle dot, as the platform has it
      {"\xA1\xAA", 0x2014},
      {"\x80", 0x20AC},      // the euro sign's single byte
      {"\x81\x40", 0x4E02},
      {"\xFF", 0xF8F5},     // private-use stand-ins, as the platform has
      {"\xA2\xAB", 0xE766},  // them for the codes GBK leaves empty
      {"\xFE\x50", 0xE815},
      // The three user-defined ranges, at both ends.
      {"\xAA\xA1", 0xE000},
      {"\xAF\xFE", 0xE233},
      {"\xF8\xA1", 0xE234},
      {"\xFE\xFE", 0xE4C5},
      {"\xA1\x40", 0xE4C6},
      {"\xA7\xA0", 0xE765},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Decode(kCodePageGbk, c.bytes), std::u16string(1, c.unit));
    EXPECT_EQ(Encode(kCodePageGbk, std::u16string(1, c.unit)), c.bytes);
  }
}

// Every code that decodes to a character encodes back to the same bytes, so
// text read from a page and written to a file never changes.
TEST(CodePage, EveryMappedGbkCodeRoundTrips) {
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code = {static_cast<char>(lead),
                                static_cast<char>(trail)};
      const std::u16string wide = Decode(kCodePageGbk, code);
      ASSERT_EQ(wide.size(), 1u) << std::hex << lead << " " << trail;
      if (wide[0] == u'?') continue;
      ++mapped;
      ASSERT_EQ(Encode(kCodePageGbk, wide), code)
          << std::hex << lead << " " << trail;
    }
  }
  // The whole two-byte grid holds characters: GBK's, then private-use ones.
  EXPECT_EQ(mapped, 126 * 190);
}

TEST(CodePage, BrokenGbkBytesBecomeOneQuestionMarkEach) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  };
  const Case kCases[] = {
      {"\x81", u"?"},                  // lone lead byte at the end
      {"a\xD6", u"a?"},
      {std::string("\xD6\0\xD0", 3), std::u16string(u"?\0?", 3)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Decode(kCodePageGbk, c.bytes), c.expected);
  }
#ifndef _WIN32
  // Our own rule: a byte that cannot finish a code is read again on its
  // own, so the ASCII after a broken lead byte survives. (The Windows
  // function may swallow it.)
  const Case kRereadCases[] = {
      {"\x81" "1", u"?1"},
      {"\xD6\x7F" "x", u"?\x7Fx"},
      {"\xD6\x20\xD6\xD0", u"? \x4E2D"},
  };
  for (const auto& c : kRereadCases) {
    EXPECT_EQ(Decode(kCodePageGbk, c.bytes), c.expected);
  }
#endif
  EXPECT_EQ(MultiByteToWideChar(kCodePageGbk, 0x8, "\x81", 1, nullptr, 0), 0)
      << "the fail-on-invalid flag";
}

TEST(CodePage, CharactersGbkLacksBecomeTheDefaultCharacter) {
  struct Case {
    std::u16string wide;
    std::string expected;
    bool usedDefault;
  };
  const Case kCases[] = {
      {u"abc\x4E2D", "abc\xD6\xD0", false},
      {u"\x0E01x", "?x", true},               // Thai letter
      {u"\xD83D\xDE00!", "?\?!", true},       // one per unit, as on Windows
      {u"\xD83D" "a", "?a", true},             // lone high surrogate
      {u"\xDE00\xDE00", "??", true},           // two lone low surrogates
  };
  for (const auto& c : kCases) {
    bool used = !c.usedDefault;
    EXPECT_EQ(Encode(kCodePageGbk, c.wide, &used), c.expected);
    EXPECT_EQ(used, c.usedDefault);
  }
  char out[8] = {};
  const char16_t thai[] = u"\x0E01";
  EXPECT_EQ(WideCharToMultiByte(kCodePageGbk, 0, thai, 1, out, 8, "*", nullptr),
            1);
  EXPECT_EQ(out[0], '*');
}

TEST(CodePage, Utf8ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  };
  const Case kCases[] = {
      {"\xE4\xB8\xAD", u"\x4E2D"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xC0\x80", u"\xFFFD\xFFFD"},          // overlong: both bytes bad
      {"\xE4\xB8" "A", u"\xFFFD" "A"},         // truncated, then ASCII
      {"\xE4\xB8", u"\xFFFD"},                 // truncated at the end
      {"\x80\xBF", u"\xFFFD\xFFFD"},
      {"\xFE", u"\xFFFD"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Decode(kCodePageUtf8, c.bytes), c.expected);
  }
#ifndef _WIN32
  // Bytes that no valid sequence can start with: one U+FFFD each. (The
  // Windows function groups some of them differently.)
  const Case kMaximalCases[] = {
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
  };
  for (const auto& c : kMaximalCases) {
    EXPECT_EQ(Decode(kCodePageUtf8, c.bytes), c.expected);
  }
#endif
  EXPECT_EQ(Encode(kCodePageUtf8, u"\xD800x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Encode(kCodePageUtf8, u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

TEST(CodePage, SystemFunctionBufferContract) {
  const char* source = "\xD6\xD0" "a";
  char16_t wide[8] = {};
  // -1: the terminator is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(kCodePageGbk, 0, source, -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(kCodePageGbk, 0, source, -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"\x4E2D" "a\0", 3));
  EXPECT_EQ(MultiByteToWideChar(kCodePageGbk, 0, source, -1, wide, 2), 0)
      << "too small";
  EXPECT_EQ(MultiByteToWideChar(kCodePageGbk, 0, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(kCodePageGbk, 0, source, 0, nullptr, 0), 0);
#ifndef _WIN32
  EXPECT_EQ(MultiByteToWideChar(1252, 0, source, -1, nullptr, 0), 0)
      << "only 936 and UTF-8 here";
#endif

  char bytes[8] = {};
  EXPECT_EQ(WideCharToMultiByte(kCodePageGbk, 0, u"\x4E2D", -1, nullptr, 0,
                                nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(kCodePageGbk, 0, u"\x4E2D", -1, bytes, 8,
                                nullptr, nullptr), 3);
  EXPECT_STREQ(bytes, "\xD6\xD0");
  EXPECT_EQ(WideCharToMultiByte(kCodePageGbk, 0, u"\x4E2D", -1, bytes, 1,
                                nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(kCodePageGbk, 0, nullptr, -1, bytes, 8,
                                nullptr, nullptr), 0);
#ifndef _WIN32
  EXPECT_EQ(WideCharToMultiByte(437, 0, u"a", -1, bytes, 8, nullptr, nullptr),
            0);
#endif
  bool used = true;
  EXPECT_EQ(WideCharToMultiByte(kCodePageUtf8, 0, u"\xD800", 1, bytes, 8,
                                nullptr, &used), 3);
  EXPECT_FALSE(used) << "UTF-8 has no default character to report";
}

// ASCII runs of every length around a character (or alone), with the
// destination just big enough and one unit too small; the runs are copied
// in blocks, and no block may write past the destination: the units after
// it are guards that must stay as they were.
TEST(CodePage, AsciiRunsOfAnyLengthAroundGbkCharacters) {
  auto run = [](size_t n, char first) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += static_cast<char>(first + i % 26);
    return r;
  };
  constexpr char16_t kGuard = 0xBEEF;
  constexpr size_t kGuards = 32;
  for (const char* middle : {"\xD6\xD0", ""}) {
    for (size_t before : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 33u}) {
      for (size_t after : {0u, 1u, 16u, 31u}) {
        const std::string bytes = run(before, 'a') + middle + run(after, 'A');
        if (bytes.empty()) continue;
        std::u16string expected;
        for (char c : run(before, 'a')) expected += static_cast<char16_t>(c);
        if (*middle != '\0') expected += u'\x4E2D';
        for (char c : run(after, 'A')) expected += static_cast<char16_t>(c);
        const std::string where = std::to_string(before) + (*middle ? " + 中 + " : " + ") +
                                  std::to_string(after);
        for (size_t room : {expected.size(), expected.size() - 1}) {
          if (room == 0) continue;  // a size of 0 asks for the size
          std::u16string got(room + kGuards, kGuard);
          const int n = MultiByteToWideChar(kCodePageGbk, 0, bytes.data(),
                                            static_cast<int>(bytes.size()), got.data(),
                                            static_cast<int>(room));
          if (room == expected.size()) {
            ASSERT_EQ(n, static_cast<int>(expected.size())) << where;
            EXPECT_EQ(got.substr(0, room), expected) << where;
          } else {
            EXPECT_EQ(n, 0) << "one unit short, " << where;
          }
          EXPECT_EQ(got.substr(room), std::u16string(kGuards, kGuard))
              << "written past the destination of " << room << ", " << where;
        }
      }
    }
  }
}

ByteSet Bytes(std::string_view b) { return ByteSet(std::string(b)); }

TEST(CodePage, AnsiToWideAndBack) {
  EXPECT_EQ(AnsiToWide(Text(), kCodePageGbk), ByteSet());
  EXPECT_EQ(AnsiToWide("A", kCodePageGbk), Bytes(std::string_view("A\0\0\0", 4)));
  EXPECT_EQ(AnsiToWide("A", kCodePageGbk, true), Bytes(std::string_view("A\0", 2)));
  EXPECT_EQ(AnsiToWide("\xD6\xD0", kCodePageGbk), Bytes(std::string_view("\x2D\x4E\0\0", 4)));

  struct Case {
    std::string_view wide;
    Text expected;
  };
  const Case kCases[] = {
      {std::string_view("A\0\0\0B\0", 6), "A"},
      {std::string_view(""), ""},
      {std::string_view("\0\0A\0", 4), ""},
      {std::string_view("\x01\x0E", 2), "?"},         // Thai letter
      {std::string_view("\x2D\x4E" "A", 3), "\xD6\xD0"},  // odd byte ignored
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WideToAnsi(Bytes(c.wide), kCodePageGbk), c.expected);
  }
  const Text mixed = "GET /\xD6\xD0\xCE\xC4?q=1 \x80\xAA\xA1";
  EXPECT_EQ(WideToAnsi(AnsiToWide(mixed, kCodePageGbk), kCodePageGbk), mixed);
}

TEST(CodePage, TheCallersCodePageSteersAnsiToWideButNotLiterals) {
  EXPECT_EQ(AnsiToWide("\xE4\xB8\xAD", kCodePageUtf8), Bytes(std::string_view("\x2D\x4E\0\0", 4)));
  EXPECT_EQ(WideToAnsi(Bytes(std::string_view("\x2D\x4E", 2)), kCodePageUtf8),
            Text("\xE4\xB8\xAD"));
  EXPECT_EQ(Utf8ToText("中"), Text("\xD6\xD0"));
#ifndef _WIN32
  EXPECT_EQ(AnsiToWide("A", 1252), ByteSet()) << "a refused page gives empty";
  EXPECT_EQ(WideToAnsi(Bytes(std::string_view("A\0", 2)), 1252), Text());
#endif
}

TEST(CodePage, Utf8LiteralsAndTerminalText) {
  struct Case {
    std::string_view utf8;
    Text text;
  };
  const Case kCases[] = {
      {"", ""},
      {"重建完毕。", "\xD6\xD8\xBD\xA8\xCD\xEA\xB1\xCF\xA1\xA3"},
      {"您的网址", "\xC4\xFA\xB5\xC4\xCD\xF8\xD6\xB7"},
      {"a€b", "a\x80" "b"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Utf8ToText(c.utf8), c.text);
    EXPECT_EQ(TextToUtf8(c.text), c.utf8);
  }
  EXPECT_EQ(Utf8ToText("x😀y"), Text("x??y"));
  EXPECT_EQ(Utf8ToText(std::string_view("ab\0cd", 5)), Text("ab"))
      << "a Text stops at its first NUL";
  EXPECT_EQ(TextToUtf8("\xD6"), "?");
}

// Printing a page a piece at a time gives what converting it whole gives,
// wherever the pieces could be cut: between a lead byte and its trail (also
// one in the ASCII range), after a lead byte with no trail, in ASCII runs.
TEST(CodePage, TextToUtf8InPiecesJoinsToTheWholeConversion) {
  const std::string kPieces[] = {"a",    "<p>",  "\n",       " ",    "\xD6\xD0", "\x81\x40",
                                 "\x81", "\xFF", "\x81\x7E", "@~",   "\xA1\xA1", "\x80",
                                 "0123", "\xFE", "\x81<",     "\xB0"};
  std::mt19937 random(936);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int i = 0, n = static_cast<int>(random() % 16); i < n; ++i) {
      bytes += kPieces[random() % std::size(kPieces)];
    }
    const Text text(bytes);
    const size_t pieceBytes = 1 + random() % 6;
    std::string joined;
    size_t calls = 0;
    TextToUtf8InPieces(text, [&](std::string_view piece) {
      joined += piece;
      ++calls;
    }, pieceBytes);
    ASSERT_EQ(joined, TextToUtf8(text)) << testing::PrintToString(bytes) << " " << pieceBytes;
    EXPECT_LE(calls, bytes.size());
  }
}

}  // namespace
}  // namespace cr
