// Conversions between code-page bytes and UTF-16, with the platform's
// rules: an unmappable character becomes one "?" and an invalid byte
// sequence never stops the conversion.
//
// The two system functions keep their platform names and contracts: a
// source length of -1 means "up to and including the terminating NUL", a
// destination size of 0 asks for the size needed, and the result is the
// number of units written (or needed), 0 on failure. Code pages 936 (GBK,
// with its user-defined area mapped to the private-use range) and 65001
// (UTF-8) are supported; any other code page fails.
#ifndef CACHE_REBUILDER_SYSTEM_CODEPAGE_H_
#define CACHE_REBUILDER_SYSTEM_CODEPAGE_H_

#include <functional>
#include <string>
#include <string_view>

#include "text/bytes.h"
#include "text/text.h"

namespace cr {

constexpr unsigned kCodePageGbk = 936;
constexpr unsigned kCodePageUtf8 = 65001;

int MultiByteToWideChar(unsigned codePage, unsigned flags, const char* source,
                        int sourceLength, char16_t* destination,
                        int destinationSize);
int WideCharToMultiByte(unsigned codePage, unsigned flags,
                        const char16_t* source, int sourceLength,
                        char* destination, int destinationSize,
                        const char* defaultChar, bool* usedDefaultChar);

// The program's Text is in one code page, which each front end's main
// chooses (936) and hands to the form, the run and the HTTP port it makes;
// every conversion between Text and UTF-16 is told it by its caller.
//
// UTF-16LE form of `text`, read in `codePage`, in a ByteSet, ending in one
// NUL code unit unless `trimAtNul`; the empty text gives the empty ByteSet.
ByteSet AnsiToWide(const Text& text, unsigned codePage, bool trimAtNul = false);
// Text form in `codePage` of a UTF-16LE buffer, up to its first NUL code
// unit.
Text WideToAnsi(const ByteSet& wide, unsigned codePage);

// Source literals are UTF-8; these turn them into Text (code page 936) and
// back, for readable constants such as Utf8ToText("重建完毕。") and for
// printing to a UTF-8 terminal.
Text Utf8ToText(std::string_view utf8);
std::string TextToUtf8(const Text& text);
// TextToUtf8 of a long text, handed to `put` a piece at a time (pieces of
// about `pieceBytes` of the text, cut between characters), so that printing
// a page does not hold its UTF-8 and UTF-16 forms whole. The pieces joined
// are TextToUtf8(text).
void TextToUtf8InPieces(const Text& text, const std::function<void(std::string_view)>& put,
                        size_t pieceBytes = size_t{1} << 20);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_CODEPAGE_H_
