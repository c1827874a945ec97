// The compact list: items as (shared length, suffix length, suffix bytes),
// the two lengths as base-128 numbers, low seven bits first.
#include "form/compact_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace cr {

namespace {

void PutLength(std::string& out, size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// A length written by PutLength, read through `byte`; false when a byte
// could not be read or the length runs past 64 bits.
template <typename ByteAt>
bool GetLengthThrough(ByteAt& byte, size_t* offset, size_t* n) {
  *n = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    char c;
    if (!byte((*offset)++, &c)) return false;
    const auto b = static_cast<unsigned char>(c);
    *n |= static_cast<size_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

size_t GetLength(const std::string& in, size_t* offset) {
  // The list's own bytes: every length in them is whole.
  auto byte = [&in](size_t at, char* out) {
    *out = in[at];
    return true;
  };
  size_t n = 0;
  GetLengthThrough(byte, offset, &n);
  return n;
}

// How much of a scratch file is read at once: a few restarts' worth of
// addresses.
constexpr size_t kWindow = 1024;

size_t LengthBytes(size_t n) {
  size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

// Eight bytes at a time: the addresses of a sitemap share a few dozen
// bytes with the one before them.
size_t SharedLength(std::string_view a, std::string_view b) {
  const size_t most = std::min(a.size(), b.size());
  size_t shared = 0;
  for (; shared + 8 <= most; shared += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + shared, 8);
    std::memcpy(&y, b.data() + shared, 8);
    if (x != y) {
      // The first differing byte is the lowest set one on a little-endian
      // machine, the highest on a big-endian one.
      const std::uint64_t d = x ^ y;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(d)
                                                                 : std::countl_zero(d);
      return shared + static_cast<size_t>(bit / 8);
    }
  }
  while (shared < most && a[shared] == b[shared]) ++shared;
  return shared;
}

}  // namespace

void CompactTextList::AppendAll(const TextArray& items) {
  const size_t n = items.size();
  size_t bytes = 0, restarts = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view item = items.view(i);
    size_t shared = 0;
    if ((count_ + i) % kRestartEvery == 0) {
      ++restarts;
    } else {
      shared = SharedLength(item, i == 0 ? std::string_view(last_) : items.view(i - 1));
    }
    bytes += LengthBytes(shared) + LengthBytes(item.size() - shared) + item.size() - shared;
  }
  bytes_.reserve(bytes_.size() + bytes);
  restarts_.reserve(restarts_.size() + restarts);
  for (size_t i = 0; i < n; ++i) Append(items.view(i));
}

size_t CompactTextList::Append(std::string_view item) {
  size_t shared = 0;
  if (count_ % kRestartEvery == 0) {
    restarts_.push_back(bytes_.size());
  } else {
    shared = SharedLength(item, last_);
  }
  PutLength(bytes_, shared);
  PutLength(bytes_, item.size() - shared);
  bytes_.append(item.substr(shared));
  last_.assign(item);
  return count_++;
}

bool CompactTextList::Scratch::Byte(size_t offset, char* out) {
  if (offset >= size) return false;
  if (offset < windowStart || offset >= windowStart + window.size()) {
    window.resize(std::min(kWindow, size - offset));
    if (!file.ReadAt(offset, window.size(), window.data())) {
      window.clear();
      failed = true;
      return false;
    }
    windowStart = offset;
  }
  *out = window[offset - windowStart];
  return true;
}

bool CompactTextList::DecodeAt(size_t* offset, std::string* item) const {
  if (!scratch_) {
    const size_t shared = GetLength(bytes_, offset);
    const size_t rest = GetLength(bytes_, offset);
    item->resize(shared);
    item->append(bytes_, *offset, rest);
    *offset += rest;
    return true;
  }
  Scratch& s = *scratch_;
  std::lock_guard<std::mutex> lock(s.mutex);
  auto byte = [&s](size_t at, char* out) { return s.Byte(at, out); };
  size_t shared = 0, rest = 0;
  if (!GetLengthThrough(byte, offset, &shared) || !GetLengthThrough(byte, offset, &rest) ||
      shared > item->size() || rest > s.size - std::min(s.size, *offset)) {
    s.failed = true;
    return false;
  }
  item->resize(shared);
  item->reserve(shared + rest);
  for (size_t end = *offset + rest; *offset < end;) {
    char c;
    if (!byte(*offset, &c)) return false;
    // The rest of the window at once.
    const size_t here = *offset - s.windowStart;
    const size_t take = std::min(end - *offset, s.window.size() - here);
    item->append(s.window, here, take);
    *offset += take;
  }
  return true;
}

bool CompactTextList::MoveToScratchFile(const std::string& directory, std::string* error) {
  if (scratch_) return true;
  auto scratch = std::make_unique<Scratch>();
  if (!scratch->file.Create(directory, error)) return false;
  if (!scratch->file.WriteAt(0, bytes_)) {
    if (error != nullptr) *error = "cannot write the scratch file in " + directory;
    return false;
  }
  scratch->size = bytes_.size();
  scratch_ = std::move(scratch);
  // Moved out to be freed: clearing would keep the capacity.
  { const std::string freed = std::move(bytes_); }
  bytes_.clear();
  return true;
}

bool CompactTextList::readFailed() const {
  if (!scratch_) return false;
  std::lock_guard<std::mutex> lock(scratch_->mutex);
  return scratch_->failed;
}

std::string CompactTextList::At(size_t index0) const {
  size_t offset = restarts_[index0 / kRestartEvery];
  std::string item;
  for (size_t i = index0 - index0 % kRestartEvery; i <= index0; ++i) {
    if (!DecodeAt(&offset, &item)) return std::string();
  }
  return item;
}

bool CompactTextList::Reader::Next(std::string* item) {
  if (index_ >= list_.count_) return false;
  if (!list_.DecodeAt(&offset_, &current_)) return false;
  ++index_;
  *item = current_;
  return true;
}

}  // namespace cr
