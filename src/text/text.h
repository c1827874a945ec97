// Byte text and text arrays.
//
// Text is a byte string in code page 936 (GBK) that never holds a NUL byte.
// Lengths and positions count bytes, positions are 1-based, searches give -1
// when nothing is found, and every operation gives a defined result for any
// argument: an empty text, -1, 0 or an unchanged copy. Wherever an operation
// steps "by characters", a byte of 0x80 or more starts a two-byte character
// (only the high bit is looked at, not the code page's lead-byte table).
#ifndef CACHE_REBUILDER_TEXT_TEXT_H_
#define CACHE_REBUILDER_TEXT_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_scan.h"

namespace cr {

class TextArray;
class Text;

namespace text_internal {
// A Text of bytes the caller knows hold no NUL (they were all taken from
// other texts), without the constructors' scan for one: results of tens of
// megabytes are not read through again. Only for the text layer itself
// and for converters whose output cannot hold a NUL (the UTF-8 to GBK
// re-decoding stops at one).
Text AdoptBytes(std::string&& bytes);
}  // namespace text_internal

class Text {
 public:
  Text() = default;
  // Each constructor keeps the bytes up to the first NUL, so a Text never
  // holds one.
  Text(const char* bytes);  // NOLINT: literals of ASCII text read naturally
  Text(std::string_view bytes);
  Text(const std::string& bytes);
  Text(std::string&& bytes);

  const std::string& str() const { return bytes_; }
  std::string_view view() const { return bytes_; }
  const char* c_str() const { return bytes_.c_str(); }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  unsigned char byte(size_t index0) const {
    return static_cast<unsigned char>(bytes_[index0]);
  }

  Text& operator+=(const Text& other) {
    bytes_ += other.bytes_;
    return *this;
  }
  // Appends the bytes up to the first NUL, as the constructors keep them.
  Text& Append(std::string_view bytes) {
    bytes_.append(bytes.substr(0, bytes.find('\0')));
    return *this;
  }
  // Appends `length` bytes of `source` from `offset` (0-based); a piece of
  // a text needs no scan for a NUL.
  Text& AppendFrom(const Text& source, size_t offset, size_t length) {
    bytes_.append(source.bytes_, offset, length);
    return *this;
  }
  void reserve(size_t n) { bytes_.reserve(n); }
  // Gives up the bytes, leaving the text empty: how a text's storage moves
  // into an array or a reduction without being copied.
  std::string TakeBytes() && { return std::move(bytes_); }
  // The first `n` bytes stay (n <= size()); the storage is kept.
  void Truncate(size_t n) { bytes_.resize(n); }
  // Bytes are changed in place only by the text layer's own in-place
  // operations, which never write a NUL.
  char* mutable_data() { return bytes_.data(); }

  friend bool operator==(const Text& a, const Text& b) {
    return a.bytes_ == b.bytes_;
  }
  friend bool operator!=(const Text& a, const Text& b) {
    return a.bytes_ != b.bytes_;
  }
  friend bool operator<(const Text& a, const Text& b) {
    return a.bytes_ < b.bytes_;
  }
  friend Text operator+(const Text& a, const Text& b) {
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined += a.bytes_;
    joined += b.bytes_;
    return Text(std::move(joined));
  }

 private:
  // The split copies pieces of a Text, which hold no NUL, so it builds its
  // items without the constructors' check.
  struct HoldsNoNul {};
  Text(std::string_view bytes, HoldsNoNul) : bytes_(bytes) {}
  Text(std::string&& bytes, HoldsNoNul) : bytes_(std::move(bytes)) {}
  friend class TextArray;
  friend Text text_internal::AdoptBytes(std::string&& bytes);
  friend TextArray SplitText(const Text& text, const Text& delimiter, int maxCount);

  std::string bytes_;
};

// 1-based array of texts. The items' bytes live in one buffer and each
// item is an offset and a length into it, so an array of a million sitemap
// lines costs the lines' bytes and 8 bytes per line, not a heap string per
// line. An array made by splitting keeps the split text as its buffer, the
// delimiters between the items included.
class TextArray {
 public:
  TextArray() = default;
  TextArray(std::initializer_list<Text> items);

  size_t size() const { return spans_.size(); }
  // index0 in 0..size()-1; the view lives as long as the array is not
  // changed.
  std::string_view view(size_t index0) const {
    const Span& s = spans_[index0];
    return std::string_view(bytes_.data() + s.offset, s.length);
  }
  void Append(std::string_view item);
  friend bool operator==(const TextArray& a, const TextArray& b);

 private:
  // Offsets and lengths fit 32 bits: a Text's length is an int.
  struct Span {
    uint32_t offset;
    uint32_t length;
  };
  friend TextArray SplitText(Text&& text, const Text& delimiter, int maxCount);
  Text ItemText(size_t index0) const {
    return Text(view(index0), Text::HoldsNoNul());
  }
  friend Text ArrayItem(const TextArray& array, int index);

  std::string bytes_;
  std::vector<Span> spans_;
};

int TextLength(const Text& text);
Text ConcatText(std::initializer_list<Text> parts);
template <typename... T>
Text ConcatText(const Text& first, const T&... rest) {
  return ConcatText({first, Text(rest)...});
}
Text TextLeft(const Text& text, int n);
Text TextRight(const Text& text, int n);
Text TextMid(const Text& text, int start, int n);
Text CharFromCode(int code);
int CharCode(const Text& text, int position = 1);

// Forward search from `start` (values below 1 count as 1); an empty sought
// text gives 1 whenever the searched stretch is non-empty.
int FindText(const Text& text, const Text& sought, int start = 1,
             bool ignoreCase = false);
// Last occurrence that ends before position `start`; without a start the
// whole text is searched.
int FindTextReverse(const Text& text, const Text& sought, bool ignoreCase = false);
int FindTextReverse(const Text& text, const Text& sought, int start,
                    bool ignoreCase = false);

Text ToUpperCase(const Text& text);
Text ToLowerCase(const Text& text);
// Full-width forms fold to ASCII first; 32-bit two's-complement accumulation.
int TextToInt(const Text& text);
Text IntToText(int value);
// Removes ASCII spaces and full-width spaces (A1 A1) from both ends.
Text TrimBothEnds(const Text& text);
// count < 0 means every occurrence.
Text ReplaceSubtext(const Text& text, const Text& sought,
                    const Text& replacement = Text(), int start = 1,
                    int count = -1, bool caseSensitive = true);
// The same result, made in the text's own storage when the replacement is
// no longer than the sought text and case counts (a page of hundreds of
// megabytes is then held once); otherwise as above.
Text ReplaceSubtext(Text&& text, const Text& sought, const Text& replacement = Text(),
                    int start = 1, int count = -1, bool caseSensitive = true);
// Every piece of the text.
TextArray SplitText(const Text& text, const Text& delimiter = Text(","));
// At most maxCount pieces; a negative maxCount is taken as 0 (no pieces).
TextArray SplitText(const Text& text, const Text& delimiter, int maxCount);
// The same pieces; the array takes over the text's storage instead of
// copying it (a sitemap of tens of megabytes is held once).
TextArray SplitText(Text&& text, const Text& delimiter = Text(","));
TextArray SplitText(Text&& text, const Text& delimiter, int maxCount);

// Walks the pieces SplitText(text, delimiter) gives, in order, as views
// into `text`, without copying them: the delimiter counts only at a
// character start, pieces between two delimiters may be empty, and a
// delimiter at the very end gives no empty last piece. Both texts must
// outlive the cursor. Stopping after k pieces gives SplitText's items for
// a maxCount of k.
class SplitCursor {
 public:
  SplitCursor(const Text& text, const Text& delimiter)
      : text_(text.view()),
        delimiter_(delimiter.view()),
        finder_(text_, delimiter_),
        chars_(text_, 0),
        done_(text_.empty()) {}
  // The cursor keeps views of both texts, so temporaries are refused.
  SplitCursor(const Text&, Text&&) = delete;
  SplitCursor(Text&&, const Text&) = delete;
  SplitCursor(Text&&, Text&&) = delete;

  // Sets `piece` to the next piece and gives true, or gives false once the
  // pieces are used up.
  bool Next(std::string_view& piece) {
    if (done_) return false;
    const size_t m = delimiter_.size();
    if (m != 0) {
      size_t from = pieceStart_;
      while (true) {
        const size_t p = finder_.Next(from);
        if (p == text_internal::kNotFound) break;
        if (!chars_.IsStart(p)) {
          from = p + 1;
          continue;
        }
        piece = std::string_view(text_.data() + pieceStart_, p - pieceStart_);
        pieceStart_ = p + m;
        chars_.Reset(pieceStart_);
        return true;
      }
    }
    // No further delimiter: what is left is the last piece, if anything is.
    done_ = true;
    if (pieceStart_ >= text_.size()) return false;
    piece = std::string_view(text_.data() + pieceStart_, text_.size() - pieceStart_);
    return true;
  }

 private:
  std::string_view text_;
  std::string_view delimiter_;
  text_internal::Finder finder_;
  text_internal::CharCursor chars_;
  size_t pieceStart_ = 0;
  bool done_;
};

// Calls onPiece(std::string_view) for every piece SplitText(text,
// delimiter) gives, in order.
template <typename F>
void ForEachSplit(const Text& text, const Text& delimiter, F&& onPiece) {
  if (delimiter.size() == 1) {
    // One pass over the delimiter's occurrences (line ends, mostly), each
    // checked to be a character start as the cursor does.
    const std::string_view all = text.view();
    text_internal::CharCursor chars(all, 0);
    size_t pieceStart = 0;
    text_internal::ForEachByte(all, delimiter.data()[0], [&](size_t p) {
      if (!chars.IsStart(p)) return;
      onPiece(std::string_view(all.data() + pieceStart, p - pieceStart));
      pieceStart = p + 1;
      chars.Reset(pieceStart);
    });
    if (pieceStart < all.size()) {
      onPiece(std::string_view(all.data() + pieceStart, all.size() - pieceStart));
    }
    return;
  }
  SplitCursor cursor(text, delimiter);
  std::string_view piece;
  while (cursor.Next(piece)) onPiece(piece);
}
Text BlankText(int n);
int CompareText(const Text& a, const Text& b, bool caseSensitive = true);

int ArraySize(const TextArray& array);
// index must lie in 1..ArraySize(array); the item is a copy.
Text ArrayItem(const TextArray& array, int index);
void ArrayAppend(TextArray& array, const Text& text);

}  // namespace cr

#endif  // CACHE_REBUILDER_TEXT_TEXT_H_
