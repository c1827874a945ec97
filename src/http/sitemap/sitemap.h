// Sitemap documents: what a sitemap response lists, whatever its form.
// The form is told by the content, not by the address or the media type:
//   - gzip data (magic bytes 1F 8B) is decompressed as it is read, and its
//     content is then told apart in the same way;
//   - a document whose first character (after a byte order mark and
//     blanks) is "<" is XML: a <urlset> lists page addresses in its
//     <url><loc> elements, a <sitemapindex> lists further sitemaps in its
//     <sitemap><loc> elements;
//   - anything else is the plain-text list: one address a line, lines
//     ending in LF or CR LF, lines of 5 bytes or fewer dropped.
// XML values have their entities and character references decoded and
// the blanks around them trimmed. They arrive as Unicode and become Text
// in code page 936, like everything the program requests; a character
// that code page cannot hold is written as its UTF-8 bytes in %XX form.
#ifndef CACHE_REBUILDER_HTTP_SITEMAP_SITEMAP_H_
#define CACHE_REBUILDER_HTTP_SITEMAP_SITEMAP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace cr {

enum class SitemapForm {
  kEmpty,      // nothing but blanks
  kPlainText,  // the plain-text list
  kUrlSet,     // XML <urlset>: page addresses
  kIndex,      // XML <sitemapindex>: addresses of further sitemaps
};

struct SitemapLimits {
  // Largest decompressed document; the protocol allows 50 MB.
  uint64_t maxDocumentBytes = uint64_t{256} << 20;
  // Most entries taken from the document; one more refuses it.
  size_t maxEntries = 1'000'000;
  // Longest entry; a longer <loc> value is left out as unusable.
  size_t maxEntryBytes = 8192;
};

struct SitemapDocument {
  bool ok = false;           // false: refused, see error
  SitemapForm form = SitemapForm::kEmpty;
  bool compressed = false;   // the body was gzip data
  std::vector<Text> entries; // addresses, or sitemap addresses for kIndex
  int skipped = 0;           // <loc> values left out: empty, too long, or
                             // holding control characters
  std::string skipReason;    // why the first of them was left out (UTF-8)
  std::string error;         // why the document was refused (UTF-8)
};

// The entries of the sitemap response `body` (its bytes exactly as
// received). `bodyText` is the fetch's Text of the same response; an
// uncompressed plain-text list is read from it, as the site's own sitemap
// files are. Never throws; a refused document has ok == false and no
// entries.
SitemapDocument ParseSitemap(std::string_view body, const Text& bodyText,
                             const SitemapLimits& limits = {});

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_SITEMAP_SITEMAP_H_
