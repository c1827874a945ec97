// The lookup tables code page 936 runs on in the POSIX build, and the
// builder that makes them from the C library's converter. POSIX only.
//
// The program itself never builds them: a host tool (tools/gbk_tables_gen)
// runs the builder while the program is built and writes the result out as
// constant data, so at run time the tables are part of the read-only image
// and only the pages a conversion touches are read in. The builder stays
// here for that tool and for the tests that check the two agree.
#ifndef CACHE_REBUILDER_SYSTEM_CODEPAGE_GBK_TABLES_H_
#define CACHE_REBUILDER_SYSTEM_CODEPAGE_GBK_TABLES_H_

#include <cstdint>
#include <string>

namespace cr::gbk {

constexpr char16_t kNoChar = 0xFFFF;  // decode tables: not mapped
constexpr uint16_t kNoCode = 0x0000;  // encode table: not mapped

inline bool IsLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
inline bool IsTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }
inline int DoubleIndex(unsigned char lead, unsigned char trail) {
  return (lead - 0x81) * 0xBF + (trail - 0x40);
}

struct Tables {
  char16_t single[256];
  char16_t pair[126 * 0xBF];
  // UTF-16 unit -> code: a value below 0x100 is one byte, else lead<<8|trail.
  uint16_t encode[0x10000];
  // The same for the characters a three-byte UTF-8 sequence carries: the
  // two bytes of the code as they lie in memory (so one 16-bit store writes
  // them in order), 0 where the UTF-8 decoding takes the general path:
  // codes of one byte or none, the values only an overlong sequence gives
  // (below U+0800) and surrogates.
  uint16_t threeByte[0x10000];
};

// The tables of this build (generated data).
extern const Tables kTables;

// Fills `t` from the converter. The GBK characters come from iconv's
// "CP936"; the rest of the two-byte grid gets the platform's private-use
// characters (the user-defined ranges AAA1-AFFE, F8A1-FEFE and A140-A7A0
// from U+E000, the other empty codes from U+E766 in code order); byte 0x80
// is U+20AC and 0xFF is U+F8F5. Where two codes share a character, the
// first in code order is what encoding gives. Returns false, with the
// reason in `error`, when the converter cannot be opened or does not give
// GBK's characters; `t` is then not to be used.
bool BuildTables(Tables& t, std::string& error);

}  // namespace cr::gbk

#endif  // CACHE_REBUILDER_SYSTEM_CODEPAGE_GBK_TABLES_H_
