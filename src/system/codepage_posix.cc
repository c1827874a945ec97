// MultiByteToWideChar and WideCharToMultiByte for POSIX: code pages 936
// (GBK) and 65001 (UTF-8), with the platform's replacement rules and
// buffer contract.
//
// Code page 936 runs on lookup tables (bytes -> UTF-16 and UTF-16 ->
// bytes, see codepage_gbk_tables.h) that the build makes from the C
// library's converter, so conversions are plain table walks and no call
// touches iconv.
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "system/codepage.h"
#include "system/codepage_gbk_tables.h"
#include "system/codepage_posix.h"
#include "text/utf8_lead.h"

namespace cr {

namespace {

// Flags of the platform that change results; all others are accepted and
// ignored.
constexpr unsigned kMbErrInvalidChars = 0x00000008;
constexpr unsigned kWcErrInvalidChars = 0x00000080;

using gbk::DoubleIndex;
using gbk::IsLead;
using gbk::IsTrail;
using gbk::kNoChar;
using gbk::kNoCode;
using GbkTables = gbk::Tables;

constexpr char16_t kReplacement = 0xFFFD;

// The tables are constant data made while building: nothing is set up at
// start, and a conversion reads in only the pages it touches.
const GbkTables& Gbk() { return gbk::kTables; }

// Output cursor with the platform's contract: a capacity of 0 only counts;
// writing past a real capacity marks overflow, which fails the call.
template <typename Unit>
class Output {
 public:
  Output(Unit* destination, int capacity)
      : destination_(capacity > 0 ? destination : nullptr),
        capacity_(capacity) {}
  void Put(Unit u) {
    if (destination_ != nullptr) {
      if (count_ >= capacity_) {
        overflow_ = true;
        return;
      }
      destination_[count_] = u;
    }
    ++count_;
  }
  // Puts the units of an ASCII run, each as itself: the same as a Put per
  // unit, with one capacity check for the run.
  template <typename Source>
  void PutAscii(const Source* run, size_t n) {
    if (destination_ == nullptr) {
      count_ += static_cast<int>(n);
      return;
    }
    const size_t room = static_cast<size_t>(capacity_ - count_);
    const size_t k = n < room ? n : room;
    Unit* out = destination_ + count_;
    size_t i = 0;
    for (; i < k; ++i) out[i] = static_cast<Unit>(run[i]);
    count_ += static_cast<int>(k);
    if (k < n) overflow_ = true;
  }
  bool full() const { return overflow_; }
  int Result() const {
    if (overflow_) return 0;
    return count_;
  }

 private:
  Unit* destination_;
  int capacity_;
  int count_ = 0;
  bool overflow_ = false;
};

// The end of the run of bytes below 0x80 that goes on at i: the first
// position from i on whose byte is 0x80 or more, or n.
size_t AsciiRunEnd(const unsigned char* s, size_t i, size_t n) {
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Returns false when an invalid sequence was met and `strict` asks to fail.
bool DecodeGbk(const unsigned char* s, size_t n, bool strict,
               Output<char16_t>& out) {
  const GbkTables& t = Gbk();
  size_t i = 0;
  while (i < n && !out.full()) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      const size_t j = AsciiRunEnd(s, i + 1, n);
      out.PutAscii(s + i, j - i);
      i = j;
      continue;
    }
    if (IsLead(b)) {
      if (i + 1 < n && IsTrail(s[i + 1])) {
        const char16_t u = t.pair[DoubleIndex(b, s[i + 1])];
        if (u == kNoChar && strict) return false;
        out.Put(u == kNoChar ? u'?' : u);
        i += 2;
        continue;
      }
      // The next byte cannot finish this code: it is read again on its own.
      if (strict) return false;
      out.Put(u'?');
      ++i;
      continue;
    }
    const char16_t u = t.single[b];
    if (u == kNoChar && strict) return false;
    out.Put(u == kNoChar ? u'?' : u);
    ++i;
  }
  return true;
}

bool EncodeGbk(const char16_t* s, size_t n, const char* defaultChar,
               bool* usedDefault, Output<char>& out) {
  const GbkTables& t = Gbk();
  // The replacement is one character of the code page: one byte, or two
  // when it starts with a lead byte.
  char fallback[2] = {'?', 0};
  int fallbackLength = 1;
  if (defaultChar != nullptr && defaultChar[0] != '\0') {
    fallback[0] = defaultChar[0];
    if (IsLead(static_cast<unsigned char>(defaultChar[0])) &&
        defaultChar[1] != '\0') {
      fallback[1] = defaultChar[1];
      fallbackLength = 2;
    }
  }
  size_t i = 0;
  while (i < n && !out.full()) {
    const char16_t u = s[i];
    if (u < 0x80) {
      size_t j = i + 1;
      while (j < n && s[j] < 0x80) ++j;
      out.PutAscii(s + i, j - i);
      i = j;
      continue;
    }
    const uint16_t code = t.encode[u];
    if (code != kNoCode) {
      if (code > 0xFF) out.Put(static_cast<char>(code >> 8));
      out.Put(static_cast<char>(code & 0xFF));
      ++i;
      continue;
    }
    // Each unit without a code gets its own replacement; so, as on the
    // platform, a surrogate pair (GBK has no character beyond the BMP)
    // becomes two of them.
    ++i;
    for (int k = 0; k < fallbackLength; ++k) out.Put(fallback[k]);
    if (usedDefault != nullptr) *usedDefault = true;
  }
  return true;
}

// UTF-8 with the replacement of each maximal invalid subsequence by one
// U+FFFD (the practice the platform follows).
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict,
                Output<char16_t>& out) {
  size_t i = 0;
  while (i < n && !out.full()) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      size_t j = i + 1;
      while (j < n && s[j] < 0x80) ++j;
      out.PutAscii(s + i, j - i);
      i = j;
      continue;
    }
    const text_internal::Utf8Sequence seq = text_internal::DecodeUtf8Sequence(s + i, n - i);
    i += static_cast<size_t>(seq.length);
    if (!seq.valid) {
      if (strict) return false;
      out.Put(kReplacement);
      continue;
    }
    uint32_t cp = seq.codePoint;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.Put(static_cast<char16_t>(cp));
    }
  }
  return true;
}

bool EncodeUtf8(const char16_t* s, size_t n, bool strict, Output<char>& out) {
  size_t i = 0;
  while (i < n && !out.full()) {
    uint32_t cp = s[i];
    ++i;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i] - 0xDC00);
        ++i;
      } else {
        if (strict) return false;
        cp = kReplacement;  // a lone surrogate
      }
    }
    if (cp < 0x80) {
      out.Put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.Put(static_cast<char>(0xC0 | (cp >> 6)));
      out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.Put(static_cast<char>(0xE0 | (cp >> 12)));
      out.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.Put(static_cast<char>(0xF0 | (cp >> 18)));
      out.Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// The word-at-a-time steps of Utf8ToGbk. They stay because decode_bench
// shows their gain on a page (bench/fast_paths.sh sets the conversion
// against the same code without them, built with CR_PLAIN_FAST_PATHS).
#ifdef CR_PLAIN_FAST_PATHS
constexpr bool kWordSteps = false;
#else
constexpr bool kWordSteps = std::endian::native == std::endian::little;
#endif

}  // namespace

namespace {

// The conversion of Utf8ToGbk from `s` (n bytes, from i on) to `o`; gives the
// end of the output. No sequence gives more bytes than it has: ASCII stays
// one byte, two- and three-byte characters give at most two, a four-byte
// one two "?"s, a bad subsequence one "?". So the input's size bounds the
// output, and the output never runs ahead of the input: wherever eight more
// input bytes remain, eight bytes may be stored at the cursor.
//
// kInPlace: `o` is `s` itself (a page converted where it lies). Every store
// then lands on input already read, as each step reads its bytes before it
// stores what they give; the one store that may reach further, a whole word
// of an ASCII run that ends inside it, is cut to the run.
template <bool kInPlace>
char* Utf8ToGbkRun(const unsigned char* s, size_t i, size_t n, char* o) {
  const GbkTables& t = Gbk();
  const uint16_t* const encode = t.encode;
  // A character of the BMP as its code; "?" for one GBK lacks.
  auto put = [&](uint32_t u) {
    const uint16_t code = encode[u];
    if (code > 0xFF) {
      o[0] = static_cast<char>(code >> 8);
      o[1] = static_cast<char>(code & 0xFF);
      o += 2;
    } else {
      *o++ = code == kNoCode ? '?' : static_cast<char>(code);
    }
  };
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      // A run of ASCII, a word at a time: the word is stored whole and the
      // cursors move past its leading ASCII bytes. The top bit of each byte
      // of `stop` marks one that is not ASCII or is NUL; the lowest mark is
      // exact (only a NUL borrows, and it is marked itself).
      if constexpr (kWordSteps) {
        while (i + 8 <= n) {
          uint64_t word;
          std::memcpy(&word, s + i, 8);
          const uint64_t stop = (word | ((word - kOnes) & ~word)) & kTops;
          if (!kInPlace || stop == 0) std::memcpy(o, &word, 8);
          if (stop != 0) {
            const size_t k = static_cast<size_t>(std::countr_zero(stop)) / 8;
            if constexpr (kInPlace) std::memmove(o, &word, k);
            o += k;
            i += k;
            break;
          }
          o += 8;
          i += 8;
        }
      }
      while (i < n && s[i] != 0 && s[i] < 0x80) *o++ = static_cast<char>(s[i++]);
      // A NUL ends the text.
      if (i < n && s[i] == 0) break;
      continue;
    }
    // A run of well-formed three-byte sequences, nearly all of a Chinese
    // page; anything else leaves it for the general step below. The bytes
    // are taken as one number, first byte lowest: a lead 1110xxxx and two
    // continuation bytes 10xxxxxx match the mask. Two characters a step
    // while eight bytes remain to be read.
    auto codePoint = [](uint64_t w) {
      return static_cast<uint32_t>((w & 0x0F) << 12 | (w >> 2 & 0xFC0) | (w >> 16 & 0x3F));
    };
    if constexpr (kWordSteps) {
      while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if ((w & 0xC0C0F0C0C0F0ULL) != 0x8080E08080E0ULL) break;
        const uint16_t first = t.threeByte[codePoint(w)];
        const uint16_t second = t.threeByte[codePoint(w >> 24)];
        if (first == 0 || second == 0) break;
        std::memcpy(o, &first, 2);
        std::memcpy(o + 2, &second, 2);
        o += 4;
        i += 6;
      }
    }
    while (i + 3 <= n) {
      const uint64_t w = static_cast<uint64_t>(s[i]) | static_cast<uint64_t>(s[i + 1]) << 8 |
                         static_cast<uint64_t>(s[i + 2]) << 16;
      if ((w & 0xC0C0F0) != 0x8080E0) break;
      const uint16_t code = t.threeByte[codePoint(w)];
      if (code == 0) break;
      std::memcpy(o, &code, 2);
      o += 2;
      i += 3;
    }
    if (i >= n || s[i] < 0x80) continue;
    const text_internal::Utf8Sequence seq = text_internal::DecodeUtf8Sequence(s + i, n - i);
    i += static_cast<size_t>(seq.length);
    if (!seq.valid) {
      // U+FFFD, which GBK lacks.
      *o++ = '?';
    } else if (seq.codePoint >= 0x10000) {
      // Two UTF-16 units, neither of which GBK has.
      o[0] = '?';
      o[1] = '?';
      o += 2;
    } else {
      put(seq.codePoint);
    }
  }
  return o;
}

// The byte-order mark a conversion that drops it skips.
size_t Utf8Start(std::string_view utf8, bool dropBom) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  if (dropBom && utf8.size() >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return 3;
  return 0;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8, bool dropBom) {
  const size_t i = Utf8Start(utf8, dropBom);
  std::string out(utf8.size() - i, '\0');
  const char* end = Utf8ToGbkRun<false>(reinterpret_cast<const unsigned char*>(utf8.data()), i,
                                        utf8.size(), out.data());
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

std::string Utf8ToGbk(std::string&& utf8, bool dropBom) {
  const size_t i = Utf8Start(utf8, dropBom);
  char* const data = utf8.data();
  const char* end =
      Utf8ToGbkRun<true>(reinterpret_cast<const unsigned char*>(data), i, utf8.size(), data);
  utf8.resize(static_cast<size_t>(end - data));
  return std::move(utf8);
}

int MultiByteToWideChar(unsigned codePage, unsigned flags, const char* source,
                        int sourceLength, char16_t* destination,
                        int destinationSize) {
  if (source == nullptr || sourceLength == 0 || sourceLength < -1 ||
      destinationSize < 0 || (destinationSize > 0 && destination == nullptr)) {
    return 0;
  }
  if (codePage != kCodePageGbk && codePage != kCodePageUtf8) return 0;
  // With -1 the terminator is converted too, so it is counted and written.
  const size_t n = sourceLength == -1 ? std::strlen(source) + 1
                                      : static_cast<size_t>(sourceLength);
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  const bool strict = (flags & kMbErrInvalidChars) != 0;
  Output<char16_t> out(destination, destinationSize);
  const bool ok = codePage == kCodePageGbk ? DecodeGbk(bytes, n, strict, out)
                                           : DecodeUtf8(bytes, n, strict, out);
  return ok ? out.Result() : 0;
}

int WideCharToMultiByte(unsigned codePage, unsigned flags,
                        const char16_t* source, int sourceLength,
                        char* destination, int destinationSize,
                        const char* defaultChar, bool* usedDefaultChar) {
  if (source == nullptr || sourceLength == 0 || sourceLength < -1 ||
      destinationSize < 0 || (destinationSize > 0 && destination == nullptr)) {
    return 0;
  }
  size_t n = 0;
  if (sourceLength == -1) {
    while (source[n] != u'\0') ++n;
    ++n;
  } else {
    n = static_cast<size_t>(sourceLength);
  }
  Output<char> out(destination, destinationSize);
  if (codePage == kCodePageGbk) {
    if (usedDefaultChar != nullptr) *usedDefaultChar = false;
    EncodeGbk(source, n, defaultChar, usedDefaultChar, out);
    return out.Result();
  }
  if (codePage == kCodePageUtf8) {
    // UTF-8 has no default character; a used-default flag stays false (the
    // Windows build hides both pointers from the system, which would refuse
    // them).
    if (usedDefaultChar != nullptr) *usedDefaultChar = false;
    const bool strict = (flags & kWcErrInvalidChars) != 0;
    return EncodeUtf8(source, n, strict, out) ? out.Result() : 0;
  }
  return 0;
}

}  // namespace cr
