// The XML layer of the sitemap parser: one streaming pass over a document
// that reports its elements and character data, and refuses what a
// sitemap never needs and an attacker would use. The POSIX build reads
// with libxml2's xmlTextReader (sitemap_xml_posix.cc), the Windows build
// with the system's XmlLite reader (sitemap_xml_win32.cc).
#ifndef CACHE_REBUILDER_HTTP_SITEMAP_SITEMAP_XML_H_
#define CACHE_REBUILDER_HTTP_SITEMAP_SITEMAP_XML_H_

#include <string>
#include <string_view>

#include "http/sitemap/byte_source.h"

namespace cr {

// What the parser needs of a document, in document order. A call that
// returns false ends the reading at once (ReadXmlDocument then returns
// the empty string: the receiver keeps its own reason).
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  // An element opens; names are UTF-8, the namespace empty when it has
  // none.
  virtual bool OnElementStart(std::string_view localName, std::string_view namespaceUri) = 0;
  // The innermost open element closes (for <x/> right after its start).
  virtual bool OnElementEnd() = 0;
  // Character data, UTF-8, with character references and the five
  // predefined entities (&amp; &lt; &gt; &quot; &apos;) decoded; CDATA
  // sections and whitespace between elements included. A run of text may
  // arrive in several pieces.
  virtual bool OnText(std::string_view utf8) = 0;
};

// The reason given for every document that has a document type
// declaration.
extern const char kDoctypeRefused[];

// Reads the XML document from `source` to its end, reporting it to
// `events`. Returns the empty string when the document was read to its
// end or `events` ended the reading; otherwise why the document is
// refused (UTF-8): it is not well-formed XML, it has a DOCTYPE (sitemaps
// have none, and its entity declarations could expand without bound or
// name outside files), it refers to an entity other than the predefined
// ones, or `source` failed (its Error()). Never loads a DTD, an external
// entity or anything over the network.
std::string ReadXmlDocument(ByteSource& source, XmlEvents& events);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_SITEMAP_SITEMAP_XML_H_
