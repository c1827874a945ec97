// Sitemap responses on any bytes, as the network delivers them: a text
// list, an XML urlset or index, or either of them gzip-compressed. A
// document is either refused with a reason and no entries, or gives
// entries within the limits; the same document compressed gives the same
// result.
#include <zlib.h>

#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "http/sitemap/sitemap.h"
#include "text/text.h"

namespace cr {
namespace {

// `bytes` as one gzip member at compression `level` (0 stores them).
std::string Gzip(const std::string& bytes, int level) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// What the fetch makes of a body: Text never holds NUL.
Text BodyText(const std::string& body) {
  std::string kept;
  for (char c : body) {
    if (c != '\0') kept += c;
  }
  return Text(kept);
}

void CheckDocument(const SitemapDocument& d, const SitemapLimits& limits) {
  if (!d.ok) {
    FUZZ_CHECK(!d.error.empty());
    FUZZ_CHECK(d.entries.empty());
    return;
  }
  FUZZ_CHECK(d.error.empty());
  FUZZ_CHECK(d.entries.size() <= limits.maxEntries);
  if (d.form == SitemapForm::kEmpty) FUZZ_CHECK(d.entries.empty());
  for (const Text& entry : d.entries) {
    const std::string_view e = entry.view();
    FUZZ_CHECK(e.find('\0') == std::string_view::npos);
    if (d.form == SitemapForm::kPlainText) {
      // A line: longer than the dropped short lines, its break removed.
      // Other control bytes (a CR before the CR LF) stay in it; the fetch
      // refuses such an address as a failure of its own.
      FUZZ_CHECK(e.size() > 5);
      FUZZ_CHECK(e.find('\n') == std::string_view::npos);
    } else {
      // A <loc> value: trimmed, within its length (a character code page
      // 936 lacks grows to the %XX of its bytes), no control characters.
      FUZZ_CHECK(!e.empty() && e.size() <= 3 * limits.maxEntryBytes);
      for (char c : e) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
  }
}

void Run(FuzzInput& in) {
  const uint8_t mode = in.Byte();
  const std::string document = in.Rest();
  // Small limits, so that inputs of a few kilobytes reach them.
  SitemapLimits limits;
  limits.maxDocumentBytes = 64 * 1024;
  limits.maxEntries = 1 + (mode >> 2);
  limits.maxEntryBytes = 16 + (mode >> 1) * 4;

  const SitemapDocument plain = ParseSitemap(document, BodyText(document), limits);
  CheckDocument(plain, limits);
  if ((mode & 1) == 0 || document.size() > 2 * limits.maxDocumentBytes) return;

  const std::string compressed = Gzip(document, (mode >> 1) % 10);
  FUZZ_CHECK(!compressed.empty());
  const SitemapDocument unpacked = ParseSitemap(compressed, BodyText(compressed), limits);
  CheckDocument(unpacked, limits);
  FUZZ_CHECK(unpacked.compressed);
  // Compressed gzip data would be unpacked once only: not the same document.
  if (document.size() >= 2 && static_cast<unsigned char>(document[0]) == 0x1F &&
      static_cast<unsigned char>(document[1]) == 0x8B) {
    return;
  }
  FUZZ_CHECK(unpacked.ok == plain.ok);
  FUZZ_CHECK(unpacked.form == plain.form);
  FUZZ_CHECK(unpacked.entries == plain.entries);
  FUZZ_CHECK(unpacked.skipped == plain.skipped);
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
