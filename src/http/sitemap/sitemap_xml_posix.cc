// The XML reader over libxml2's xmlTextReader.
//
// The parser options say what is never done: no network access
// (XML_PARSE_NONET), no entity substitution (no XML_PARSE_NOENT), no DTD
// loading, defaulting or validation (no XML_PARSE_DTDLOAD, DTDATTR,
// DTDVALID), no XInclude, and the library's size limits stay on (no
// XML_PARSE_HUGE). On top of that a document type node ends the reading,
// and so does an entity reference node (an entity that is not predefined).
// Messages go to our handler instead of stderr.
//
// The reader parses ahead of the node it reports, so a small document may
// fail inside its entities (the library ends entity loops and
// amplification itself) before its document type node comes up; it is
// refused for its DOCTYPE all the same.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <mutex>
#include <string>

#include "http/sitemap/sitemap_xml.h"

namespace cr {

namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ReadContext {
  ByteSource* source = nullptr;
  bool sourceFailed = false;
  std::string firstError;
};

int ReadFromSource(void* data, char* buffer, int length) {
  auto* context = static_cast<ReadContext*>(data);
  if (length <= 0) return 0;
  const long n = context->source->Read(buffer, static_cast<size_t>(length));
  if (n < 0) {
    context->sourceFailed = true;
    return -1;
  }
  return static_cast<int>(n);
}

int CloseSource(void*) { return 0; }

void KeepFirstError(void* data, xmlErrorPtr error) {
  auto* context = static_cast<ReadContext*>(data);
  if (error == nullptr || !context->firstError.empty()) return;
  std::string message = error->message != nullptr ? error->message : "malformed XML";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  context->firstError = "not well-formed XML at line " + std::to_string(error->line) +
                        ": " + message;
}

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

std::string Failure(const ReadContext& context) {
  if (context.sourceFailed) {
    std::string why = context.source->Error();
    return why.empty() ? "the document could not be read" : why;
  }
  return context.firstError.empty() ? "not well-formed XML" : context.firstError;
}

}  // namespace

std::string ReadXmlDocument(ByteSource& source, XmlEvents& events) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });

  ReadContext context;
  context.source = &source;
  xmlTextReaderPtr reader =
      xmlReaderForIO(ReadFromSource, CloseSource, &context, nullptr, nullptr, kParseOptions);
  if (reader == nullptr) return Failure(context);
  xmlTextReaderSetStructuredErrorHandler(reader, KeepFirstError, &context);

  std::string refused;
  bool go = true;
  int rc = 1;
  while (go && (rc = xmlTextReaderRead(reader)) == 1) {
    switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_DOCUMENT_TYPE:
        refused = kDoctypeRefused;
        go = false;
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        refused = "the document refers to the entity '" +
                  std::string(View(xmlTextReaderConstName(reader))) +
                  "', which is not one of the predefined ones; refused";
        go = false;
        break;
      case XML_READER_TYPE_ELEMENT: {
        const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
        go = events.OnElementStart(View(xmlTextReaderConstLocalName(reader)),
                                   View(xmlTextReaderConstNamespaceUri(reader)));
        if (go && empty) go = events.OnElementEnd();
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        go = events.OnElementEnd();
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        go = events.OnText(View(xmlTextReaderConstValue(reader)));
        break;
      default:
        break;
    }
  }
  if (go && rc < 0) {
    // Asking for the document keeps the reader from freeing it.
    xmlDocPtr doc = xmlTextReaderCurrentDoc(reader);
    refused = doc != nullptr && doc->intSubset != nullptr ? std::string(kDoctypeRefused)
                                                          : Failure(context);
    if (doc != nullptr) xmlFreeDoc(doc);
  }
  xmlFreeTextReader(reader);
  return refused;
}

}  // namespace cr
