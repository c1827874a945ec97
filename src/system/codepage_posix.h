// What the POSIX build's code-page tables offer its other system parts
// beyond the two platform functions. POSIX only.
#ifndef CACHE_REBUILDER_SYSTEM_CODEPAGE_POSIX_H_
#define CACHE_REBUILDER_SYSTEM_CODEPAGE_POSIX_H_

#include <string>
#include <string_view>

namespace cr {

// UTF-8 bytes straight into code page 936, in one pass and without UTF-16
// in between; the result is byte for byte what decoding them to UTF-16
// (one U+FFFD for each maximal invalid subsequence) and then converting
// that with WideCharToMultiByte(936) gives: one "?" for every UTF-16 unit
// GBK has no code for (so two for a character beyond the BMP). When
// `dropBom` a byte-order mark at the very start is left out. The result
// ends before the first NUL, as a Text made from the converted string
// would.
std::string Utf8ToGbk(std::string_view utf8, bool dropBom);
// The same, converted where the bytes lie (the output is never longer than
// the input): the result is `utf8`'s own storage.
std::string Utf8ToGbk(std::string&& utf8, bool dropBom);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_CODEPAGE_POSIX_H_
