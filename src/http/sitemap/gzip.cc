// Gzip decompression over zlib's inflate.
#include "http/sitemap/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace cr {

namespace {

// inflateInit2's window bits: 15 for the largest window, +16 to accept
// the gzip wrapper only (not raw deflate or zlib data).
constexpr int kGzipWindowBits = 15 + 16;

std::string Megabytes(uint64_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MB";
}

}  // namespace

struct GunzipSource::Stream {
  z_stream z{};
  bool initialised = false;
};

bool IsGzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

GunzipSource::GunzipSource(std::string_view compressed, uint64_t maxOutput)
    : stream_(std::make_unique<Stream>()), input_(compressed), maxOutput_(maxOutput) {
  if (inflateInit2(&stream_->z, kGzipWindowBits) == Z_OK) {
    stream_->initialised = true;
  } else {
    error_ = "the decompressor could not be set up";
  }
}

GunzipSource::~GunzipSource() {
  if (stream_->initialised) inflateEnd(&stream_->z);
}

long GunzipSource::Fail(std::string reason) {
  if (error_.empty()) error_ = std::move(reason);
  return -1;
}

long GunzipSource::Read(char* buffer, size_t capacity) {
  if (!error_.empty()) return -1;
  if (ended_ || capacity == 0) return 0;
  z_stream& z = stream_->z;
  // One byte beyond the cap is allowed out, so that passing it is seen
  // without ever producing more.
  const uint64_t room = maxOutput_ - std::min(produced_, maxOutput_) + 1;
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>({capacity, room, static_cast<uint64_t>(UINT_MAX)}));
  z.next_out = reinterpret_cast<Bytef*>(buffer);
  z.avail_out = static_cast<uInt>(want);
  while (true) {
    if (z.avail_in == 0 && !input_.empty()) {
      const size_t n = std::min<size_t>(input_.size(), UINT_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data()));
      z.avail_in = static_cast<uInt>(n);
      input_.remove_prefix(n);
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = want - z.avail_out;
    if (rc == Z_STREAM_END) {
      // Another member may follow; anything else after the end is not
      // part of a gzip file.
      std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
      if (rest.empty() && !input_.empty()) rest = input_;
      if (rest.empty()) {
        ended_ = true;
      } else if (IsGzip(rest) && inflateReset(&z) == Z_OK) {
        if (got == 0) continue;
      } else {
        return Fail("the gzip data is followed by bytes that are not gzip data");
      }
    } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (got == 0) {
        if (z.avail_in == 0 && input_.empty()) {
          return Fail("the gzip data ends before its end mark (truncated)");
        }
        // With room for output and input left, no progress means the
        // data cannot go on.
        if (rc == Z_BUF_ERROR && z.avail_in != 0) {
          return Fail("the gzip data is corrupt (no progress)");
        }
        continue;
      }
    } else {
      return Fail(std::string("the gzip data is corrupt (") +
                  (z.msg != nullptr ? z.msg : "inflate failed") + ")");
    }
    produced_ += got;
    if (produced_ > maxOutput_) {
      return Fail("the gzip data expands to more than " + Megabytes(maxOutput_) +
                  "; refused");
    }
    if (got != 0 || ended_) return static_cast<long>(got);
  }
}

}  // namespace cr
