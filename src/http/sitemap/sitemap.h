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
// uncompressed plain-text list in code page 936 is read from it, as the
// site's own sitemap files are. `headers` is the response's header block:
// a plain-text list that TextSitemapIsUtf8 finds in UTF-8 is read from
// `body` as UTF-8. Never throws; a refused document has ok == false and no
// entries.
SitemapDocument ParseSitemap(std::string_view body, const Text& bodyText,
                             const SitemapLimits& limits = {},
                             std::string_view headers = {});

// Whether a plain-text sitemap is UTF-8: when it starts with a UTF-8 byte
// order mark, or when `body` is well-formed UTF-8 and the Content-Type of
// its response header block `headers` names charset=utf-8 or no charset
// (an ASCII list reads the same either way). Otherwise, a list labelled
// UTF-8 whose bytes are not included, it is code page 936, as the site's
// own sitemap files have always been read.
bool TextSitemapIsUtf8(std::string_view body, std::string_view headers);

// A UTF-8 list as Text, a leading byte order mark dropped: every character
// code page 936 holds becomes itself; any other character, and any byte
// that is not part of a well-formed one, becomes %XX of its bytes, as a
// <loc> value does. Line breaks are kept as they are.
Text Utf8ListToText(std::string_view utf8);

// The Text a run reads from a plain-text sitemap response: `body` as UTF-8
// when TextSitemapIsUtf8, else exactly the fetch's Text of it (up to its
// first NUL byte, re-decoded from a character set its first 1024 bytes
// declare, in `codePage` as the fetch's is). `body` is taken over, so the
// list is held once.
Text TextSitemapText(std::string&& body, std::string_view headers, unsigned codePage);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_SITEMAP_SITEMAP_H_
