// The two scanning steps the text operations are built from, shared by
// text.cc and the inline split walker of text.h. Not meant for use outside
// the text layer.
//
// Raw occurrences of the sought bytes are found fast (memchr on the
// needle's rarest byte, then a compare), and each candidate is then checked
// to be a character start by a cursor that only ever moves forward through
// the text and decides each candidate from the bytes just before it. Both
// steps are linear, so splitting a 60 MB sitemap or replacing every
// occurrence of a common piece costs one pass.
#ifndef CACHE_REBUILDER_TEXT_TEXT_SCAN_H_
#define CACHE_REBUILDER_TEXT_TEXT_SCAN_H_

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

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

// Finds raw occurrences of a needle, leftmost first. Occurrences are asked
// for with non-decreasing starting points. The fast path jumps with memchr
// and verifies with a compare; if verifying starts to cost more than the
// text it skips (a needle like "aaab" in "aaaa..."), it switches to a
// Knuth-Morris-Pratt automaton, which keeps every search linear. Both
// texts must outlive the finder.
class Finder {
 public:
  Finder(std::string_view hay, std::string_view needle);

  // Leftmost occurrence starting at `from` or later, or kNotFound.
  size_t Next(size_t from) {
    const size_t n = hay_.size();
    const size_t m = needle_.size();
    if (m == 0 || from > n || n - from < m) return kNotFound;
    if (kmp_) return NextKmp(from);
    const char rareByte = needle_[rare_];
    size_t scanFrom = from + rare_;
    const size_t lastStart = n - m;
    while (true) {
      if (scanFrom - rare_ > lastStart) return kNotFound;
      const void* hit = std::memchr(hay_.data() + scanFrom, rareByte,
                                    lastStart + rare_ + 1 - scanFrom);
      if (hit == nullptr) return kNotFound;
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - hay_.data());
      const size_t candidate = at - rare_;
      if (Equal(hay_.data() + candidate, m)) return candidate;
      wasted_ += m;
      if (wasted_ > 4 * (candidate + 1) + 4096) return SwitchToKmp(candidate + 1);
      scanFrom = at + 1;
    }
  }

 private:
  // Short needles (line ends, separators) are compared inline; a call to
  // memcmp costs more than the compare itself.
  bool Equal(const char* at, size_t m) const {
    if (m > 16) return std::memcmp(at, needle_.data(), m) == 0;
    for (size_t k = 0; k < m; ++k) {
      if (at[k] != needle_[k]) return false;
    }
    return true;
  }

  size_t SwitchToKmp(size_t from);
  size_t NextKmp(size_t from);

  std::string_view hay_;
  std::string_view needle_;
  size_t rare_ = 0;
  size_t wasted_ = 0;
  bool kmp_ = false;
  std::vector<size_t> failure_;
  size_t pos_ = 0;
  size_t matched_ = 0;
};

}  // namespace cr::text_internal

#endif  // CACHE_REBUILDER_TEXT_TEXT_SCAN_H_
