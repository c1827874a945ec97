// The lead bytes of well-formed UTF-8, shared by the POSIX build's two
// UTF-8 decoders (code page 65001 and the stream's "utf-8" character set),
// which both give one U+FFFD for each maximal invalid subsequence. Not
// meant for use outside the text layer.
#ifndef CACHE_REBUILDER_TEXT_UTF8_LEAD_H_
#define CACHE_REBUILDER_TEXT_UTF8_LEAD_H_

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

}  // namespace cr::text_internal

#endif  // CACHE_REBUILDER_TEXT_UTF8_LEAD_H_
