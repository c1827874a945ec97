// The two scanning steps the text operations are built from, shared by
// text.cc and the inline split walker of text.h. Not meant for use outside
// the text layer.
//
// Raw occurrences of the sought bytes are found fast (a scan for the
// needle's rarest byte, then a compare), and each candidate is then checked
// to be a character start by a cursor that only ever moves forward through
// the text and decides each candidate from the bytes just before it. Both
// steps are linear, so splitting a 60 MB sitemap or replacing every
// occurrence of a common piece costs one pass.
#ifndef CACHE_REBUILDER_TEXT_TEXT_SCAN_H_
#define CACHE_REBUILDER_TEXT_TEXT_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cr::text_internal {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

inline bool IsHigh(unsigned char b) { return (b & 0x80) != 0; }

// Tells which positions are character starts, characters being stepped
// from a given start. Positions must be asked in non-decreasing order
// between resets. Instead of stepping every character up to the asked
// position, it looks back from there: the byte after any byte below 0x80
// starts a character (that byte is a character itself or the second half
// of one), and from such a byte on only a run of high bytes remains, which
// pairs up. The look-back never passes the last position answered, so the
// whole walk is linear, and on ASCII text it is one byte per question.
class CharCursor {
 public:
  CharCursor(std::string_view text, size_t start)
      : data_(reinterpret_cast<const unsigned char*>(text.data())),
        known_(start) {}

  // Makes `position` a character start, as after the end of a match.
  void Reset(size_t position) { known_ = position; }

  bool IsStart(size_t position) {
    if (position < known_) return false;  // the second byte of the last answer
    size_t run = position;
    while (run > known_ && IsHigh(data_[run - 1])) --run;
    const bool start = (position - run) % 2 == 0;
    // A position that is no start is the second byte of a character, so
    // the next one is.
    known_ = start ? position : position + 1;
    return start;
  }

 private:
  const unsigned char* data_;
  size_t known_;  // a character start; every position before it is decided
};

#if defined(__SSE2__)
// Where `byte` stands among the 64 bytes from `at` on, a bit for each.
inline uint64_t ByteMask64(const char* at, char byte) {
  const __m128i wanted = _mm_set1_epi8(byte);
  auto bits = [&](int k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
    return static_cast<uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))));
  };
  return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
}
#endif

// Positions of one byte value in a text, in increasing order. The text is
// looked at 64 bytes at a time, as a mask of where the byte stands, and the
// mask of the last chunk is kept: occurrences close together (a line end
// every few dozen bytes) are then found by a bit scan, with no call and no
// new load. A stretch without the byte goes to memchr, which is faster
// over long distances. The text must outlive the scanner.
class ByteScanner {
 public:
  ByteScanner(std::string_view hay, char byte) : hay_(hay), byte_(byte) {}

  // The first position at or after `from` holding the byte, or kNotFound.
  // Positions are asked for in non-decreasing order.
  size_t Next(size_t from) {
    if (from - chunkBase_ < 64) {
      const uint64_t rest = chunkMask_ & (~uint64_t{0} << (from - chunkBase_));
      if (rest != 0) return chunkBase_ + static_cast<size_t>(__builtin_ctzll(rest));
      // What the kept chunk holds from `from` on is known to be empty.
      from = chunkBase_ + 64;
    }
    // The next chunk, where the next occurrence mostly is, inline too.
    const size_t hit = TakeChunk(from);
    return hit != kNotFound ? hit : Refill(from);
  }

 private:
  // Looks at the 64 bytes from `from` on, when the text has them: keeps
  // their mask and gives the first occurrence, or moves `from` past them.
  size_t TakeChunk(size_t& from) {
#if defined(__SSE2__)
    if (from + 64 <= hay_.size()) {
      const uint64_t mask = ByteMask64(hay_.data() + from, byte_);
      if (mask != 0) {
        chunkBase_ = from;
        chunkMask_ = mask;
        return from + static_cast<size_t>(__builtin_ctzll(mask));
      }
      from += 64;
    }
#endif
    return kNotFound;
  }

  // Looks on from `from`, which lies past the kept chunk, with one more
  // chunk and then memchr (out of line: a long stretch without the byte).
  size_t Refill(size_t from);

  // No position lies in the chunk this start gives, so the first question
  // looks at the text.
  static constexpr size_t kNoChunk = kNotFound - 63;

  std::string_view hay_;
  char byte_;
  size_t chunkBase_ = kNoChunk;  // the 64 bytes last looked at start here
  uint64_t chunkMask_ = 0;       // where the byte stands among them
};

// Calls at(position) for every position of `byte` in `hay`, in order: the
// whole walk of a one-byte split, with each occurrence found by a bit scan
// of the 64-byte chunk's mask and handed on inline. A stretch without the
// byte goes to memchr once two chunks in a row had none.
template <typename F>
void ForEachByte(std::string_view hay, char byte, F&& at) {
  const char* const data = hay.data();
  const size_t n = hay.size();
  size_t base = 0;
#if defined(__SSE2__)
  int empty = 0;
  while (base + 64 <= n) {
    uint64_t mask = ByteMask64(data + base, byte);
    if (mask == 0) {
      base += 64;
      if (++empty < 2) continue;
      // Jump to the next occurrence: its chunk starts there.
      const void* hit = std::memchr(data + base, byte, n - base);
      if (hit == nullptr) return;
      base = static_cast<size_t>(static_cast<const char*>(hit) - data);
      empty = 0;
      continue;
    }
    empty = 0;
    do {
      at(base + static_cast<size_t>(__builtin_ctzll(mask)));
      mask &= mask - 1;
    } while (mask != 0);
    base += 64;
  }
#endif
  while (base < n) {
    const void* hit = std::memchr(data + base, byte, n - base);
    if (hit == nullptr) return;
    const size_t p = static_cast<size_t>(static_cast<const char*>(hit) - data);
    at(p);
    base = p + 1;
  }
}

// Finds raw occurrences of a needle, leftmost first. Occurrences are asked
// for with non-decreasing starting points. The fast path finds the
// needle's rarest byte with a ByteScanner and verifies with a compare; if
// verifying starts to cost more than the text it skips (a needle like
// "aaab" in "aaaa..."), it switches to a Knuth-Morris-Pratt automaton,
// which keeps every search linear. Both texts must outlive the finder.
class Finder {
 public:
  Finder(std::string_view hay, std::string_view needle);

  // Leftmost occurrence starting at `from` or later, or kNotFound.
  size_t Next(size_t from) {
    const size_t n = hay_.size();
    const size_t m = needle_.size();
    // A one-byte needle (a line end, a separator) is its own rare byte and
    // needs no compare.
    if (m == 1) return from < n ? rareBytes_.Next(from) : kNotFound;
    if (m == 0 || from > n || n - from < m) return kNotFound;
    if (kmp_) return NextKmp(from);
    // The rare byte of an occurrence that starts at the last possible
    // place stands at scanEnd - 1.
    const size_t scanEnd = n - m + rare_ + 1;
    size_t at = from + rare_;
    while (true) {
      at = rareBytes_.Next(at);
      if (at >= scanEnd) return kNotFound;  // kNotFound included
      const size_t candidate = at - rare_;
      if (Equal(hay_.data() + candidate, m)) return candidate;
      wasted_ += m;
      if (wasted_ > 4 * (candidate + 1) + 4096) return SwitchToKmp(candidate + 1);
      ++at;
    }
  }

 private:
  // Short needles (line ends, separators, addresses) are compared inline,
  // as two loads that overlap in the middle; a call to memcmp, or a loop
  // whose end is hard to predict, costs more than the compare itself.
  bool Equal(const char* at, size_t m) const {
    const char* nd = needle_.data();
    if (m >= 8 && m <= 16) {
      return Load<uint64_t>(at) == Load<uint64_t>(nd) &&
             Load<uint64_t>(at + m - 8) == Load<uint64_t>(nd + m - 8);
    }
    if (m >= 4 && m < 8) {
      return Load<uint32_t>(at) == Load<uint32_t>(nd) &&
             Load<uint32_t>(at + m - 4) == Load<uint32_t>(nd + m - 4);
    }
    if (m >= 2 && m < 4) {
      return Load<uint16_t>(at) == Load<uint16_t>(nd) && at[m - 1] == nd[m - 1];
    }
    return std::memcmp(at, nd, m) == 0;
  }

  template <typename T>
  static T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  static size_t RarestByte(std::string_view needle);
  size_t SwitchToKmp(size_t from);
  size_t NextKmp(size_t from);

  std::string_view hay_;
  std::string_view needle_;
  size_t rare_;
  ByteScanner rareBytes_;
  size_t wasted_ = 0;
  bool kmp_ = false;
  std::vector<size_t> failure_;
  size_t pos_ = 0;
  size_t matched_ = 0;
};

}  // namespace cr::text_internal

#endif  // CACHE_REBUILDER_TEXT_TEXT_SCAN_H_
