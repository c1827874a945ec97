// Counted byte buffers (request and response bodies, UTF-16 buffers) and the
// conversions between them and Text. Positions are 1-based.
#ifndef CACHE_REBUILDER_TEXT_BYTES_H_
#define CACHE_REBUILDER_TEXT_BYTES_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "text/text.h"

namespace cr {

class ByteSet {
 public:
  ByteSet() = default;
  explicit ByteSet(std::string bytes) : bytes_(std::move(bytes)) {}
  ByteSet(const void* data, size_t n)
      : bytes_(static_cast<const char*>(data), n) {}

  const std::string& str() const { return bytes_; }
  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  char* mutable_data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Gives up the bytes, leaving the byte set empty.
  std::string TakeBytes() && { return std::move(bytes_); }
  void append(const void* data, size_t n) {
    bytes_.append(static_cast<const char*>(data), n);
  }

  friend bool operator==(const ByteSet& a, const ByteSet& b) {
    return a.bytes_ == b.bytes_;
  }
  friend bool operator!=(const ByteSet& a, const ByteSet& b) {
    return a.bytes_ != b.bytes_;
  }

 private:
  std::string bytes_;
};

// True when no byte is 0x80 or above. Eight bytes at a time: header
// blocks and names are looked at on every request, and a byte loop costs
// several instructions a byte.
inline bool AllAscii(std::string_view bytes) {
  std::uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    any |= word;
  }
  for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
  return (any & 0x8080808080808080ull) == 0;
}

int ByteLength(const ByteSet& bytes);
ByteSet ConcatBytes(std::initializer_list<ByteSet> parts);
template <typename... T>
ByteSet ConcatBytes(const ByteSet& first, const T&... rest) {
  return ConcatBytes({first, rest...});
}
ByteSet BytesLeft(const ByteSet& bytes, int n);
// Unlike TextMid, a start below 1 reads from the first byte.
ByteSet BytesMid(const ByteSet& bytes, int start, int n);
ByteSet BlankBytes(int n);
ByteSet BytesFromPointer(const void* address, int n);
// index must lie in 1..ByteLength(bytes); the byte as 0..255.
int ByteAt(const ByteSet& bytes, int index);
ByteSet TextToBytes(const Text& text);
// The bytes up to the first NUL.
Text BytesToText(const ByteSet& bytes);
// The same, taking over the byte set's storage instead of copying it.
Text BytesToText(ByteSet&& bytes);
int BitOr(std::initializer_list<int> values);
template <typename... T>
int BitOr(int first, T... rest) {
  return BitOr({first, static_cast<int>(rest)...});
}

}  // namespace cr

#endif  // CACHE_REBUILDER_TEXT_BYTES_H_
