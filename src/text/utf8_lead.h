// Decoding of one UTF-8 sequence, the one definition of well-formed UTF-8
// that every part of the program uses: the POSIX build's two UTF-8 decoders
// (code page 65001 and the stream's "utf-8" character set, which both give
// one U+FFFD for each maximal invalid subsequence), the JSON writer and the
// command line's check of its arguments.
#ifndef CACHE_REBUILDER_TEXT_UTF8_LEAD_H_
#define CACHE_REBUILDER_TEXT_UTF8_LEAD_H_

#include <cstddef>
#include <cstdint>

namespace cr::text_internal {

// What a byte of 0x80 or above starts. A well-formed sequence has `need`
// continuation bytes after its lead, the first of them in [lower, upper]
// (which keeps out overlong forms, surrogates and code points above
// U+10FFFF), the others in [0x80, 0xBF]; `bits` is the lead's part of the
// code point. `need` is 0 for a byte that starts no sequence: a
// continuation byte, C0, C1, or F5 to FF.
struct Utf8Lead {
  int need = 0;
  uint32_t bits = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
};

constexpr Utf8Lead ClassifyUtf8Lead(unsigned char b) {
  Utf8Lead lead;
  if (b >= 0xC2 && b <= 0xDF) {
    lead.need = 1;
    lead.bits = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    lead.need = 2;
    lead.bits = b & 0x0F;
    if (b == 0xE0) lead.lower = 0xA0;
    if (b == 0xED) lead.upper = 0x9F;  // no encoded surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    lead.need = 3;
    lead.bits = b & 0x07;
    if (b == 0xF0) lead.lower = 0x90;
    if (b == 0xF4) lead.upper = 0x8F;  // nothing above U+10FFFF
  }
  return lead;
}

inline constexpr uint32_t kUtf8Replacement = 0xFFFD;

// The sequence at the start of a text.
//   valid:   `codePoint` is the character, `length` its 1 to 4 bytes.
//   invalid: `codePoint` is U+FFFD and `length` (1 to 3) covers the maximal
//            invalid subsequence, the bytes a decoder replaces by one
//            U+FFFD before it reads on:
//            - a byte that starts no sequence (a stray continuation byte,
//              C0, C1, F5 to FF): that byte;
//            - an overlong form, an encoded surrogate or a code point above
//              U+10FFFF: the lead alone, since the byte after it is already
//              out of its range;
//            - a sequence broken by a byte that cannot continue it, or cut
//              off by the end of the text: the lead and the continuation
//              bytes read before that.
//   An empty text gives length 0, invalid.
struct Utf8Sequence {
  uint32_t codePoint = kUtf8Replacement;
  int length = 0;
  bool valid = false;
};

constexpr Utf8Sequence DecodeUtf8Sequence(const unsigned char* s, size_t n) {
  Utf8Sequence seq;
  if (n == 0) return seq;
  const unsigned char b = s[0];
  seq.length = 1;
  if (b < 0x80) {
    seq.codePoint = b;
    seq.valid = true;
    return seq;
  }
  const Utf8Lead lead = ClassifyUtf8Lead(b);
  if (lead.need == 0) return seq;
  uint32_t cp = lead.bits;
  unsigned char lower = lead.lower, upper = lead.upper;
  for (int k = 1; k <= lead.need; ++k) {
    if (static_cast<size_t>(k) >= n || s[k] < lower || s[k] > upper) {
      seq.length = k;
      return seq;
    }
    cp = (cp << 6) | (s[k] & 0x3Fu);
    lower = 0x80;
    upper = 0xBF;
  }
  seq.codePoint = cp;
  seq.length = lead.need + 1;
  seq.valid = true;
  return seq;
}

}  // namespace cr::text_internal

#endif  // CACHE_REBUILDER_TEXT_UTF8_LEAD_H_
