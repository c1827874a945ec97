// Counted byte buffers and their conversions to and from Text. Every
// out-of-range argument gives the empty byte set or a clamped copy, never
// a read outside the buffer.
#include "text/bytes.h"

#include <algorithm>

namespace cr {

int ByteLength(const ByteSet& bytes) { return static_cast<int>(bytes.size()); }

ByteSet ConcatBytes(std::initializer_list<ByteSet> parts) {
  size_t total = 0;
  for (const ByteSet& part : parts) total += part.size();
  std::string joined;
  joined.reserve(total);
  for (const ByteSet& part : parts) joined += part.str();
  return ByteSet(std::move(joined));
}

ByteSet BytesLeft(const ByteSet& bytes, int n) {
  if (n <= 0) return ByteSet();
  return ByteSet(bytes.str().substr(0, static_cast<size_t>(n)));
}

ByteSet BytesMid(const ByteSet& bytes, int start, int n) {
  if (n <= 0) return ByteSet();
  const long long count = static_cast<long long>(bytes.size());
  const long long from = std::clamp<long long>(start, 1, count + 1);
  return ByteSet(bytes.str().substr(static_cast<size_t>(from - 1),
                                    static_cast<size_t>(n)));
}

ByteSet BlankBytes(int n) {
  if (n <= 0) return ByteSet();
  return ByteSet(std::string(static_cast<size_t>(n), '\0'));
}

ByteSet BytesFromPointer(const void* address, int n) {
  if (address == nullptr || n <= 0) return ByteSet();
  return ByteSet(address, static_cast<size_t>(n));
}

int ByteAt(const ByteSet& bytes, int index) {
  // Callers check the count first; outside it 0 is read instead of memory
  // past the buffer.
  if (index < 1 || static_cast<size_t>(index) > bytes.size()) return 0;
  return static_cast<unsigned char>(bytes.data()[index - 1]);
}

ByteSet TextToBytes(const Text& text) { return ByteSet(text.str()); }

Text BytesToText(const ByteSet& bytes) { return Text(bytes.view()); }

Text BytesToText(ByteSet&& bytes) { return Text(std::move(bytes).TakeBytes()); }

int BitOr(std::initializer_list<int> values) {
  int result = 0;
  for (int v : values) result |= v;
  return result;
}

}  // namespace cr
