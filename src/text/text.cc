// Byte text and text arrays: the primitives every other layer is written in.
//
// The searches and the split are built from the two scanning steps of
// text_scan.h. Case-insensitive searches fold ASCII letters byte by byte,
// which never changes a high bit, so they run the same exact search over
// folded copies.
#include "text/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace cr {

namespace {

using text_internal::CharCursor;
using text_internal::Finder;
using text_internal::IsHigh;
using text_internal::kNotFound;

inline unsigned char FoldAscii(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 0x20) : b;
}

std::string FoldCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return out;
}

// Rough rank of how common a byte is in addresses, markup and header text,
// most common first; the needle byte ranked rarest is the one memchr looks
// for. Upper-case letters and other punctuation are rarer still, and a
// given GBK byte is rarer than any common ASCII one in mixed text.
struct ByteScores {
  unsigned char score[256];
  constexpr ByteScores() : score() {
    const char kCommon[] = " \r\n/.-etaoinsrhl0123456789dcumpfgwybvk:_=\"<>,;&?%";
    for (int b = 0; b < 256; ++b) {
      score[b] = b >= 0x80 ? 30 : (b >= 'A' && b <= 'Z') ? 40 : 20;
    }
    for (int i = 0; kCommon[i] != '\0'; ++i) {
      score[static_cast<unsigned char>(kCommon[i])] = static_cast<unsigned char>(200 - i);
    }
  }
};
constexpr ByteScores kByteScores;

int ByteScore(unsigned char b) { return kByteScores.score[b]; }

// First occurrence of `needle` at a character start, the characters being
// stepped from `start`; kNotFound if none.
size_t FindAtCharStart(std::string_view hay, std::string_view needle,
                       size_t start) {
  Finder finder(hay, needle);
  CharCursor cursor(hay, start);
  size_t from = start;
  while (true) {
    const size_t p = finder.Next(from);
    if (p == kNotFound) return kNotFound;
    if (cursor.IsStart(p)) return p;
    from = p + 1;
  }
}

int ToPosition(size_t index0) { return static_cast<int>(index0) + 1; }

// Upper-case partner of a two-byte character in code page 936, for the
// letter rows that have both cases: full-width Latin, Roman numerals,
// Greek and Cyrillic. Other characters map to themselves.
unsigned FoldWide(unsigned code) {
  const unsigned lead = code >> 8;
  const unsigned trail = code & 0xFF;
  switch (lead) {
    case 0xA3:  // ａ-ｚ -> Ａ-Ｚ
      if (trail >= 0xE1 && trail <= 0xFA) return code - 0x20;
      break;
    case 0xA2:  // ⅰ-ⅹ -> Ⅰ-Ⅹ
      if (trail >= 0xA1 && trail <= 0xAA) return code + 0x50;
      break;
    case 0xA6:  // α-ω -> Α-Ω
      if (trail >= 0xC1 && trail <= 0xD8) return code - 0x20;
      break;
    case 0xA7:  // а-я -> А-Я
      if (trail >= 0xD1 && trail <= 0xF1) return code - 0x30;
      break;
  }
  return code;
}

}  // namespace

namespace text_internal {

Text AdoptBytes(std::string&& bytes) { return Text(std::move(bytes), Text::HoldsNoNul()); }

size_t ByteScanner::Refill(size_t from) {
  const size_t n = hay_.size();
  const size_t inChunk = TakeChunk(from);
  if (inChunk != kNotFound) return inChunk;
  if (from >= n) return kNotFound;
  const void* hit = std::memchr(hay_.data() + from, byte_, n - from);
  if (hit == nullptr) return kNotFound;
  return static_cast<size_t>(static_cast<const char*>(hit) - hay_.data());
}

size_t Finder::RarestByte(std::string_view needle) {
  size_t best = 0;
  for (size_t i = 1; i < needle.size(); ++i) {
    if (ByteScore(static_cast<unsigned char>(needle[i])) <
        ByteScore(static_cast<unsigned char>(needle[best]))) {
      best = i;
    }
  }
  return best;
}

Finder::Finder(std::string_view hay, std::string_view needle)
    : hay_(hay),
      needle_(needle),
      rare_(RarestByte(needle)),
      rareBytes_(hay, needle.empty() ? '\0' : needle[rare_]) {}

size_t Finder::SwitchToKmp(size_t from) {
  kmp_ = true;
  const size_t m = needle_.size();
  failure_.assign(m + 1, 0);
  size_t k = 0;
  for (size_t i = 1; i < m; ++i) {
    while (k > 0 && needle_[i] != needle_[k]) k = failure_[k];
    if (needle_[i] == needle_[k]) ++k;
    failure_[i + 1] = k;
  }
  return NextKmp(from);
}

// The automaton remembers where it stands (pos_, matched_), so asking again
// just after the previous answer continues the same pass.
size_t Finder::NextKmp(size_t from) {
  const size_t n = hay_.size();
  const size_t m = needle_.size();
  if (from >= pos_) {
    pos_ = from;
    matched_ = 0;
  } else {
    // Keep only the part of the current partial match that starts at or
    // after `from`.
    while (matched_ > 0 && pos_ - matched_ < from) matched_ = failure_[matched_];
  }
  while (pos_ < n) {
    const char c = hay_[pos_++];
    while (matched_ > 0 && needle_[matched_] != c) matched_ = failure_[matched_];
    if (needle_[matched_] == c) ++matched_;
    if (matched_ == m) {
      const size_t start = pos_ - m;
      matched_ = failure_[m];
      return start;
    }
  }
  return kNotFound;
}

}  // namespace text_internal

Text::Text(const char* bytes) {
  if (bytes != nullptr) bytes_.assign(bytes);
}

Text::Text(std::string_view bytes)
    : bytes_(bytes.substr(0, bytes.find('\0'))) {}

Text::Text(const std::string& bytes)
    : bytes_(std::string_view(bytes).substr(0, bytes.find('\0'))) {}

Text::Text(std::string&& bytes) : bytes_(std::move(bytes)) {
  const size_t nul = bytes_.find('\0');
  if (nul != std::string::npos) bytes_.resize(nul);
}

int TextLength(const Text& text) { return static_cast<int>(text.size()); }

Text ConcatText(std::initializer_list<Text> parts) {
  size_t total = 0;
  for (const Text& part : parts) total += part.size();
  std::string joined;
  joined.reserve(total);
  for (const Text& part : parts) joined += part.str();
  return text_internal::AdoptBytes(std::move(joined));
}

Text TextLeft(const Text& text, int n) {
  if (n <= 0) return Text();
  return Text(text.view().substr(0, static_cast<size_t>(n)));
}

Text TextRight(const Text& text, int n) {
  if (n <= 0) return Text();
  const size_t keep = std::min(text.size(), static_cast<size_t>(n));
  return Text(text.view().substr(text.size() - keep));
}

Text TextMid(const Text& text, int start, int n) {
  if (start < 1 || n <= 0 || static_cast<size_t>(start) > text.size()) {
    return Text();
  }
  return Text(text.view().substr(static_cast<size_t>(start) - 1,
                                 static_cast<size_t>(n)));
}

Text CharFromCode(int code) {
  // A low byte of 0 would be a NUL, which a Text cannot hold.
  const char byte = static_cast<char>(code & 0xFF);
  if (byte == '\0') return Text();
  return Text(std::string(1, byte));
}

int CharCode(const Text& text, int position) {
  if (position < 1 || static_cast<size_t>(position) > text.size()) return 0;
  return static_cast<signed char>(text.data()[position - 1]);
}

int FindText(const Text& text, const Text& sought, int start, bool ignoreCase) {
  const size_t s = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (s >= text.size()) return -1;
  if (sought.empty()) return 1;
  if (sought.size() > text.size() - s) return -1;
  size_t p;
  if (ignoreCase) {
    const std::string hay = FoldCopy(text.view());
    const std::string needle = FoldCopy(sought.view());
    p = FindAtCharStart(hay, needle, s);
  } else {
    p = FindAtCharStart(text.view(), sought.view(), s);
  }
  return p == kNotFound ? -1 : ToPosition(p);
}

int FindTextReverse(const Text& text, const Text& sought, bool ignoreCase) {
  return FindTextReverse(text, sought, TextLength(text) + 1, ignoreCase);
}

int FindTextReverse(const Text& text, const Text& sought, int start,
                    bool ignoreCase) {
  const size_t r = start <= 1 ? 0
                              : std::min(static_cast<size_t>(start) - 1, text.size());
  if (r == 0) return -1;
  if (sought.empty()) return 1;
  if (sought.size() > r) return -1;
  // Character starts are only known by walking from the beginning, so the
  // walk goes forward once and keeps the last hit inside the stretch.
  std::string foldedHay, foldedNeedle;
  std::string_view hay = text.view().substr(0, r);
  std::string_view needle = sought.view();
  if (ignoreCase) {
    foldedHay = FoldCopy(hay);
    foldedNeedle = FoldCopy(needle);
    hay = foldedHay;
    needle = foldedNeedle;
  }
  Finder finder(hay, needle);
  CharCursor cursor(hay, 0);
  size_t last = kNotFound;
  size_t from = 0;
  while (true) {
    const size_t p = finder.Next(from);
    if (p == kNotFound) break;
    if (cursor.IsStart(p)) last = p;
    from = p + 1;
  }
  return last == kNotFound ? -1 : ToPosition(last);
}

Text ToUpperCase(const Text& text) {
  std::string out(text.str());
  for (size_t i = 0; i < out.size();) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    if (IsHigh(b)) {
      i += 2;
      continue;
    }
    if (b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 0x20);
    ++i;
  }
  return text_internal::AdoptBytes(std::move(out));
}

Text ToLowerCase(const Text& text) {
  std::string out(text.str());
  for (size_t i = 0; i < out.size();) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    if (IsHigh(b)) {
      i += 2;
      continue;
    }
    if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 0x20);
    ++i;
  }
  return text_internal::AdoptBytes(std::move(out));
}

int TextToInt(const Text& text) {
  // Full-width forms fold to ASCII first, so "＋１２" reads as "+12".
  std::string folded;
  folded.reserve(text.size());
  const std::string_view s = text.view();
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (!IsHigh(b)) {
      folded += static_cast<char>(b);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) break;  // a lone lead byte is dropped
    const unsigned char t = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xA3 && t >= 0xA1 && t <= 0xFE) {
      folded += static_cast<char>(t - 0x80);
    } else if (b == 0xA1 && t == 0xA1) {
      folded += ' ';
    } else if (b == 0xA1 && t == 0xAB) {
      folded += '~';
    } else if (b == 0xA1 && (t == 0xEE || t == 0xEF)) {
      folded += '*';
    } else {
      folded += static_cast<char>(b);
      folded += static_cast<char>(t);
    }
    i += 2;
  }
  size_t i = 0;
  while (i < folded.size() &&
         (folded[i] == ' ' || (folded[i] >= 0x09 && folded[i] <= 0x0D))) {
    ++i;
  }
  bool negative = false;
  if (i < folded.size() && (folded[i] == '+' || folded[i] == '-')) {
    negative = folded[i] == '-';
    ++i;
  }
  // Unsigned arithmetic wraps where a signed overflow would be undefined.
  uint32_t value = 0;
  while (i < folded.size() && folded[i] >= '0' && folded[i] <= '9') {
    value = value * 10u + static_cast<uint32_t>(folded[i] - '0');
    ++i;
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

Text IntToText(int value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Text(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

Text TrimBothEnds(const Text& text) {
  const std::string_view s = text.view();
  const size_t n = s.size();
  auto isWideSpace = [&](size_t i) {
    return i + 1 < n && static_cast<unsigned char>(s[i]) == 0xA1 &&
           static_cast<unsigned char>(s[i + 1]) == 0xA1;
  };
  size_t begin = 0;
  while (begin < n) {
    if (s[begin] == ' ') {
      ++begin;
    } else if (isWideSpace(begin)) {
      begin += 2;
    } else {
      break;
    }
  }
  // The trailing run is found stepping by characters, so a pair A1 A1 only
  // counts where it starts a character.
  size_t end = begin;
  for (size_t i = begin; i < n;) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (!IsHigh(b)) {
      if (b != ' ') end = i + 1;
      ++i;
    } else if (i + 1 >= n) {
      // A lone lead byte ends the text: it goes, what precedes it stays.
      end = i;
      break;
    } else {
      if (!isWideSpace(i)) end = i + 2;
      i += 2;
    }
  }
  return Text(s.substr(begin, end - begin));
}

namespace {

// The scan both forms of ReplaceSubtext share. It walks the occurrences of
// `needle` in `hay` that start a character, from index `s` on, at most
// `count` of them (negative: every one), and tells `out` what the result is
// made of, in order: out.Keep(begin, length) for a stretch of the text's
// own bytes, out.Replace() for an occurrence replaced.
template <typename Out>
void ScanReplacements(std::string_view hay, std::string_view needle, size_t s, int count,
                      Out& out) {
  const size_t n = hay.size();
  const size_t m = needle.size();
  Finder finder(hay, needle);
  CharCursor cursor(hay, s);
  size_t kept = 0;  // bytes before this index are dealt with
  size_t from = s;
  long long remaining = count;  // negative: every occurrence
  while (remaining != 0) {
    const size_t p = finder.Next(from);
    if (p == kNotFound) break;
    if (!cursor.IsStart(p)) {
      from = p + 1;
      continue;
    }
    out.Keep(kept, p - kept);
    out.Replace();
    kept = p + m;
    from = kept;
    cursor.Reset(kept);
    if (remaining > 0) --remaining;
  }
  // With a one-byte needle the scan reaches the very last byte; a lone lead
  // byte there is a character the scan cannot copy, so it is left out.
  // (Folding a copy for a search without case keeps every high bit.)
  if (remaining != 0 && m == 1 && kept < n && IsHigh(static_cast<unsigned char>(hay[n - 1])) &&
      cursor.IsStart(n - 1)) {
    out.Keep(kept, n - 1 - kept);
  } else {
    out.Keep(kept, n - kept);
  }
}

}  // namespace

Text ReplaceSubtext(const Text& text, const Text& sought, const Text& replacement,
                    int start, int count, bool caseSensitive) {
  const size_t n = text.size();
  const size_t s = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (n == 0 || sought.empty() || s >= n || count == 0) return text;
  std::string foldedHay, foldedNeedle;
  std::string_view hay = text.view();
  std::string_view needle = sought.view();
  if (!caseSensitive) {
    foldedHay = FoldCopy(hay);
    foldedNeedle = FoldCopy(needle);
    hay = foldedHay;
    needle = foldedNeedle;
  }
  const size_t m = needle.size();
  // Room for the most the result can grow to (an occurrence at every m
  // bytes) when that is at most twice the text: the pages beyond what is
  // written are never touched, and a result of tens of megabytes is then
  // never moved to a larger buffer half-way.
  size_t room = n;
  if (replacement.size() > m) {
    const size_t most = n + (n / m) * (replacement.size() - m);
    if (most <= 2 * n + 4096) room = most;
  }
  // The result is built in a new string from the text's own bytes (not the
  // folded copy's).
  struct Copy {
    const char* original;
    std::string_view replacement;
    std::string bytes;
    void Keep(size_t begin, size_t length) { bytes.append(original + begin, length); }
    void Replace() { bytes.append(replacement); }
  } out{text.data(), replacement.view(), {}};
  out.bytes.reserve(room);
  ScanReplacements(hay, needle, s, count, out);
  return text_internal::AdoptBytes(std::move(out.bytes));
}

Text ReplaceSubtext(Text&& text, const Text& sought, const Text& replacement, int start,
                    int count, bool caseSensitive) {
  const size_t n = text.size();
  const size_t s = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (n == 0 || sought.empty() || s >= n || count == 0) return std::move(text);
  const size_t m = sought.size();
  if (!caseSensitive || replacement.size() > m || &sought == &text || &replacement == &text) {
    return ReplaceSubtext(static_cast<const Text&>(text), sought, replacement, start, count,
                          caseSensitive);
  }
  // The same scan, writing over what it has passed: every write ends at or
  // before the end of the occurrence just dealt with, and the finder and
  // the cursor read only from there on.
  struct InPlace {
    char* data;
    std::string_view replacement;
    size_t written;
    void Keep(size_t begin, size_t length) {
      if (written != begin && length != 0) std::memmove(data + written, data + begin, length);
      written += length;
    }
    void Replace() {
      if (!replacement.empty()) {
        std::memcpy(data + written, replacement.data(), replacement.size());
      }
      written += replacement.size();
    }
  } out{text.mutable_data(), replacement.view(), 0};
  ScanReplacements(std::string_view(out.data, n), sought.view(), s, count, out);
  text.Truncate(out.written);
  return std::move(text);
}

TextArray SplitText(const Text& text, const Text& delimiter) {
  // Lengths are ints, so no text has more than INT_MAX pieces.
  return SplitText(text, delimiter, std::numeric_limits<int>::max());
}

TextArray SplitText(Text&& text, const Text& delimiter) {
  return SplitText(std::move(text), delimiter, std::numeric_limits<int>::max());
}

TextArray SplitText(const Text& text, const Text& delimiter, int maxCount) {
  if (text.empty() || maxCount <= 0) return TextArray();
  if (maxCount == std::numeric_limits<int>::max()) {
    return SplitText(Text(text.view(), Text::HoldsNoNul()), delimiter, maxCount);
  }
  // Only the bytes up to the end of the last piece taken are copied; when
  // every piece is taken that is the whole text.
  size_t taken = 0;
  size_t end = 0;
  std::string_view piece;
  for (SplitCursor cursor(text, delimiter);
       taken < static_cast<size_t>(maxCount) && cursor.Next(piece); ++taken) {
    end = static_cast<size_t>(piece.data() - text.data()) + piece.size();
  }
  // The delimiter after the last piece stays with it, so that an empty last
  // piece is still one.
  const size_t keep = std::min(text.size(), end + delimiter.size());
  return SplitText(Text(text.view().substr(0, keep), Text::HoldsNoNul()), delimiter,
                   maxCount);
}

TextArray SplitText(Text&& text, const Text& delimiter, int maxCount) {
  TextArray result;
  if (text.empty() || maxCount <= 0) return result;
  const size_t limit = static_cast<size_t>(maxCount);
  // The pieces are counted first, so that the spans are allocated once at
  // their final size: a sitemap has a million lines.
  size_t count = 0;
  std::string_view piece;
  for (SplitCursor cursor(text, delimiter); count < limit && cursor.Next(piece);) ++count;
  result.spans_.reserve(count);
  for (SplitCursor cursor(text, delimiter); result.spans_.size() < count && cursor.Next(piece);) {
    result.spans_.push_back({static_cast<uint32_t>(piece.data() - text.data()),
                             static_cast<uint32_t>(piece.size())});
  }
  result.bytes_ = std::move(text).TakeBytes();
  return result;
}

Text BlankText(int n) {
  if (n < 1) return Text();
  return Text(std::string(static_cast<size_t>(n), ' '));
}

int CompareText(const Text& a, const Text& b, bool caseSensitive) {
  const std::string_view x = a.view();
  const std::string_view y = b.view();
  size_t i = 0, j = 0;
  // Reads one character; a lone lead byte at the end counts as a one-byte
  // character, so that texts differing only there still compare unequal.
  auto next = [caseSensitive](std::string_view s, size_t& k) -> unsigned {
    const unsigned char lead = static_cast<unsigned char>(s[k]);
    if (IsHigh(lead) && k + 1 < s.size()) {
      const unsigned code = lead * 256u + static_cast<unsigned char>(s[k + 1]);
      k += 2;
      return caseSensitive ? code : FoldWide(code);
    }
    ++k;
    return caseSensitive ? lead : FoldAscii(lead);
  };
  while (i < x.size() && j < y.size()) {
    const unsigned cx = next(x, i);
    const unsigned cy = next(y, j);
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  if (i < x.size()) return 1;
  if (j < y.size()) return -1;
  return 0;
}

TextArray::TextArray(std::initializer_list<Text> items) {
  size_t total = 0;
  for (const Text& item : items) total += item.size();
  bytes_.reserve(total);
  spans_.reserve(items.size());
  for (const Text& item : items) Append(item.view());
}

void TextArray::Append(std::string_view item) {
  spans_.push_back({static_cast<uint32_t>(bytes_.size()),
                    static_cast<uint32_t>(item.size())});
  bytes_.append(item);
}

bool operator==(const TextArray& a, const TextArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a.view(i) != b.view(i)) return false;
  }
  return true;
}

int ArraySize(const TextArray& array) { return static_cast<int>(array.size()); }

Text ArrayItem(const TextArray& array, int index) {
  // Callers keep the index in range; outside it an empty text is safer than
  // reading past the array.
  if (index < 1 || static_cast<size_t>(index) > array.size()) return Text();
  return array.ItemText(static_cast<size_t>(index) - 1);
}

void ArrayAppend(TextArray& array, const Text& text) { array.Append(text.view()); }

}  // namespace cr
