// A pull source of document bytes: the stage between a response body and
// the sitemap parser, so that a compressed sitemap is inflated piece by
// piece as the parser asks for it and never held whole.
#ifndef CACHE_REBUILDER_HTTP_SITEMAP_BYTE_SOURCE_H_
#define CACHE_REBUILDER_HTTP_SITEMAP_BYTE_SOURCE_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace cr {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `capacity` further bytes into `buffer`. Returns how many
  // (at least 1 while bytes remain), 0 at the end, -1 on a failure, after
  // which Error() says why and every further call gives -1 again.
  virtual long Read(char* buffer, size_t capacity) = 0;
  // Why the last Read gave -1 (UTF-8); empty otherwise.
  virtual std::string Error() const { return {}; }
};

// The bytes of a buffer the caller keeps alive.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : rest_(bytes) {}
  long Read(char* buffer, size_t capacity) override {
    const size_t n = capacity < rest_.size() ? capacity : rest_.size();
    if (n != 0) std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return static_cast<long>(n);
  }

 private:
  std::string_view rest_;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_SITEMAP_BYTE_SOURCE_H_
