// Builds the code page 936 tables from the C library's converter. Run by
// the build (tools/gbk_tables_gen) and by the tests, never by the program.
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "system/codepage_gbk_tables.h"

namespace cr::gbk {

namespace {

// The remaining codes of the two-byte grid that have no GBK character get
// private-use characters in code order, as the platform gives them.
constexpr char16_t kFirstExtra = 0xE766;
constexpr char16_t kLastExtra = 0xE864;

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Converts `in` with `cd`; the single UTF-16 unit it gives, or kNoChar.
char16_t ConvertOne(iconv_t cd, const char* in, size_t n) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[8];
  char* src = const_cast<char*>(in);
  char* dst = buffer;
  size_t left = n;
  size_t room = sizeof(buffer);
  if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) ||
      left != 0 || dst - buffer != 2) {
    return kNoChar;
  }
  return static_cast<char16_t>(static_cast<unsigned char>(buffer[0]) |
                               (static_cast<unsigned char>(buffer[1]) << 8));
}

// Converts the codes lead,0x40 .. lead,0xFE (without 0x7F) into row[trail -
// 0x40]; kNoChar for every code the converter has no single unit for.
void ConvertRow(iconv_t cd, int lead, char16_t* row) {
  std::fill(row, row + 0xBF, kNoChar);
  char codes[2 * 0xBF];
  int trails[0xBF];
  int count = 0;
  for (int trail = 0x40; trail <= 0xFE; ++trail) {
    if (trail == 0x7F) continue;
    codes[2 * count] = static_cast<char>(lead);
    codes[2 * count + 1] = static_cast<char>(trail);
    trails[count++] = trail;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  int next = 0;  // the first code not yet converted
  while (next < count) {
    char out[2 * 0xBF];
    char* src = codes + 2 * next;
    size_t left = static_cast<size_t>(2 * (count - next));
    char* dst = out;
    size_t room = sizeof out;
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    const int done = static_cast<int>((src - codes) / 2) - next;
    const int units = static_cast<int>((dst - out) / 2);
    if (units != done || (src - codes) % 2 != 0) {
      // Some code did not give exactly one unit: this row goes code by
      // code.
      for (int k = next; k < count; ++k) {
        row[trails[k] - 0x40] = ConvertOne(cd, codes + 2 * k, 2);
      }
      return;
    }
    for (int k = 0; k < done; ++k) {
      row[trails[next + k] - 0x40] =
          static_cast<char16_t>(static_cast<unsigned char>(out[2 * k]) |
                                (static_cast<unsigned char>(out[2 * k + 1]) << 8));
    }
    next += done;
    if (r != static_cast<size_t>(-1)) break;
    // The code at `next` has no character: it stays unmapped, and the
    // conversion resumes after it.
    ++next;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

// The platform maps the three user-defined ranges to the private-use area
// from U+E000 on, in this order.
char16_t UserDefined(int lead, int trail) {
  if (lead >= 0xAA && lead <= 0xAF && trail >= 0xA1) {
    return static_cast<char16_t>(0xE000 + (lead - 0xAA) * 94 + (trail - 0xA1));
  }
  if (lead >= 0xF8 && lead <= 0xFE && trail >= 0xA1) {
    return static_cast<char16_t>(0xE234 + (lead - 0xF8) * 94 + (trail - 0xA1));
  }
  if (lead >= 0xA1 && lead <= 0xA7 && trail <= 0xA0) {
    const int column = trail - 0x40 - (trail > 0x7F ? 1 : 0);
    return static_cast<char16_t>(0xE4C6 + (lead - 0xA1) * 96 + column);
  }
  return kNoChar;
}

}  // namespace

bool BuildTables(Tables& t, std::string& error) {
  std::fill(std::begin(t.single), std::end(t.single), kNoChar);
  std::fill(std::begin(t.pair), std::end(t.pair), kNoChar);
  std::fill(std::begin(t.encode), std::end(t.encode), kNoCode);

  for (int b = 0; b < 0x80; ++b) t.single[b] = static_cast<char16_t>(b);
  t.single[0x80] = 0x20AC;
  t.single[0xFF] = 0xF8F5;  // the platform's private-use stand-in

  const iconv_t cp936 = iconv_open("UTF-16LE", "CP936");
  if (cp936 == kNoConverter) {
    error = std::string("the C library cannot convert from CP936 to UTF-16LE (iconv_open: ") +
            std::strerror(errno) + ")";
    return false;
  }
  char16_t nextExtra = kFirstExtra;
  int converted = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    // A whole row of codes goes through the converter in one call.
    char16_t row[0xBF];
    ConvertRow(cp936, lead, row);
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      char16_t u = row[trail - 0x40];
      if (u >= 0xD800 && u <= 0xDFFF) u = kNoChar;
      if (u != kNoChar) ++converted;
      if (u == kNoChar) {
        u = UserDefined(lead, trail);
        if (u == kNoChar && nextExtra <= kLastExtra) u = nextExtra++;
      }
      t.pair[DoubleIndex(lead, trail)] = u;
    }
  }
  iconv_close(cp936);
  // GBK has 21,886 characters of two bytes; a converter that opens but
  // gives far fewer (or not 中 where it belongs) is not GBK's.
  if (converted < 21000 || t.pair[DoubleIndex(0xD6, 0xD0)] != 0x4E2D) {
    error = "the C library's CP936 converter gave " + std::to_string(converted) +
            " two-byte characters, too few for GBK";
    return false;
  }

  // Single bytes first, then pairs in code order: where two codes share a
  // character, the first one is what encoding gives.
  for (int b = 1; b < 0x100; ++b) {
    const char16_t u = t.single[b];
    if (u != kNoChar && t.encode[u] == kNoCode) t.encode[u] = static_cast<uint16_t>(b);
  }
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const char16_t u = t.pair[DoubleIndex(lead, trail)];
      if (u != kNoChar && t.encode[u] == kNoCode) {
        t.encode[u] = static_cast<uint16_t>(lead << 8 | trail);
      }
    }
  }
  for (uint32_t u = 0; u < 0x10000; ++u) {
    const uint16_t code = t.encode[u];
    const bool general = u < 0x800 || (u >= 0xD800 && u <= 0xDFFF) || code <= 0xFF;
    const unsigned char bytes[2] = {static_cast<unsigned char>(code >> 8),
                                    static_cast<unsigned char>(code & 0xFF)};
    t.threeByte[u] = 0;
    if (!general) std::memcpy(&t.threeByte[u], bytes, 2);
  }
  return true;
}

}  // namespace cr::gbk
