// Streaming gzip decompression (RFC 1952) for compressed sitemaps, with a
// cap on the decompressed size so that a small hostile file cannot expand
// into gigabytes ("gzip bomb").
#ifndef CACHE_REBUILDER_HTTP_SITEMAP_GZIP_H_
#define CACHE_REBUILDER_HTTP_SITEMAP_GZIP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/sitemap/byte_source.h"

namespace cr {

// True when `bytes` starts with the gzip magic bytes 1F 8B.
bool IsGzip(std::string_view bytes);

// The decompressed bytes of the gzip data in `compressed` (which the caller
// keeps alive), produced as they are read. Members written one after
// another (as `cat a.gz b.gz` makes) are read as one stream. Fails with a
// reason on corrupt or truncated data, on bytes after the last member that
// do not start a new one, and as soon as the output would pass `maxOutput`
// bytes.
class GunzipSource : public ByteSource {
 public:
  GunzipSource(std::string_view compressed, uint64_t maxOutput);
  ~GunzipSource() override;
  GunzipSource(const GunzipSource&) = delete;
  GunzipSource& operator=(const GunzipSource&) = delete;

  long Read(char* buffer, size_t capacity) override;
  std::string Error() const override { return error_; }
  uint64_t produced() const { return produced_; }

 private:
  long Fail(std::string reason);

  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::string_view input_;
  uint64_t maxOutput_;
  uint64_t produced_ = 0;
  bool ended_ = false;
  std::string error_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_SITEMAP_GZIP_H_
