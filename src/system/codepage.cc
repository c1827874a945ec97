// Conversions between Text and UTF-16 buffers, and the UTF-8 bridge used for
// source literals and terminal output. Everything goes through the two
// system conversion functions, so the same code runs over the platform's
// own tables on Windows and over ours elsewhere.
#include "system/codepage.h"

#include <climits>
#include <string>

namespace cr {

namespace {

// Largest byte count we hand to the system functions in one call; their
// lengths are ints, and no text of this program comes near the limit.
constexpr size_t kMaxConvert = INT_MAX / 4;

std::u16string Utf16FromBytes(unsigned codePage, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxConvert) return std::u16string();
  const int length = static_cast<int>(bytes.size());
  const int needed =
      MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  const int written = MultiByteToWideChar(codePage, 0, bytes.data(), length,
                                          wide.data(), needed);
  if (written <= 0) return std::u16string();
  wide.resize(static_cast<size_t>(written));
  return wide;
}

std::string BytesFromUtf16(unsigned codePage, std::u16string_view wide) {
  if (wide.empty() || wide.size() > kMaxConvert) return std::string();
  const int length = static_cast<int>(wide.size());
  const int needed = WideCharToMultiByte(codePage, 0, wide.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string bytes(static_cast<size_t>(needed), '\0');
  const int written = WideCharToMultiByte(codePage, 0, wide.data(), length,
                                          bytes.data(), needed, nullptr,
                                          nullptr);
  if (written <= 0) return std::string();
  bytes.resize(static_cast<size_t>(written));
  return bytes;
}

}  // namespace

ByteSet AnsiToWide(const Text& text, unsigned codePage, bool trimAtNul) {
  if (text.empty()) return ByteSet();
  // c_str() supplies the terminating NUL the -1 length relies on.
  const char* bytes = text.c_str();
  const int needed =
      MultiByteToWideChar(codePage, 0, bytes, -1, nullptr, 0);
  if (needed <= 0) return ByteSet();
  std::u16string units(static_cast<size_t>(needed), u'\0');
  MultiByteToWideChar(codePage, 0, bytes, -1, units.data(), needed);

  size_t count = units.size();
  if (trimAtNul) {
    count = 0;
    while (count < units.size() && units[count] != u'\0') ++count;
    if (count == 0) return ByteSet();
  }
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<char>(units[i] & 0xFF));
    out.push_back(static_cast<char>(units[i] >> 8));
  }
  return ByteSet(std::move(out));
}

Text WideToAnsi(const ByteSet& wide, unsigned codePage) {
  const size_t whole = wide.size() / 2;  // an odd last byte is ignored
  std::u16string units;
  units.reserve(whole + 1);
  const auto* raw = reinterpret_cast<const unsigned char*>(wide.data());
  for (size_t i = 0; i < whole; ++i) {
    units.push_back(static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
  }
  units.push_back(u'\0');
  if (units[0] == u'\0') return Text();

  const int needed = WideCharToMultiByte(codePage, 0, units.data(), -1,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return Text();
  std::string bytes(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(codePage, 0, units.data(), -1, bytes.data(), needed,
                      nullptr, nullptr);
  // Text keeps the bytes up to the first NUL, which drops the terminator.
  return Text(std::move(bytes));
}

Text Utf8ToText(std::string_view utf8) {
  // Always 936: these texts are our own GBK literals, whatever page a
  // caller converts its other text with.
  return Text(BytesFromUtf16(kCodePageGbk, Utf16FromBytes(kCodePageUtf8, utf8)));
}

std::string TextToUtf8(const Text& text) {
  return BytesFromUtf16(kCodePageUtf8, Utf16FromBytes(kCodePageGbk, text.view()));
}

void TextToUtf8InPieces(const Text& text, const std::function<void(std::string_view)>& put,
                        size_t pieceBytes) {
  const std::string_view all = text.view();
  if (pieceBytes == 0) pieceBytes = 1;
  size_t start = 0;
  while (start < all.size()) {
    // A piece ends after a byte below 0x40 that follows one below 0x81: the
    // first can be neither a lead nor a trail byte, and the one before it
    // cannot be a lead, so no character spans the cut, whichever decoder
    // reads the page. A text with no such place is converted whole.
    size_t end = all.size();
    for (size_t j = start + pieceBytes; j < all.size(); ++j) {
      if (j >= 2 && static_cast<unsigned char>(all[j - 1]) < 0x40 &&
          static_cast<unsigned char>(all[j - 2]) < 0x81) {
        end = j;
        break;
      }
    }
    const std::string utf8 = BytesFromUtf16(
        kCodePageUtf8, Utf16FromBytes(kCodePageGbk, all.substr(start, end - start)));
    put(utf8);
    start = end;
  }
}

}  // namespace cr
