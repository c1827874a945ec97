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
//
// The library is loaded when the first XML document comes, not with the
// program: most runs read a plain-text sitemap, and the library with what
// it pulls in (ICU among them) would otherwise be mapped and bound at
// every start. Its own names stay local to it.
#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <string>

#include "http/sitemap/sitemap_xml.h"

namespace cr {

namespace {

// The entry points used, each taken from the loaded library under its own
// name.
struct XmlLibrary {
  decltype(&xmlInitParser) initParser = nullptr;
  decltype(&xmlReaderForIO) readerForIO = nullptr;
  decltype(&xmlTextReaderSetStructuredErrorHandler) setErrorHandler = nullptr;
  decltype(&xmlTextReaderRead) read = nullptr;
  decltype(&xmlTextReaderNodeType) nodeType = nullptr;
  decltype(&xmlTextReaderConstName) constName = nullptr;
  decltype(&xmlTextReaderIsEmptyElement) isEmptyElement = nullptr;
  decltype(&xmlTextReaderConstLocalName) constLocalName = nullptr;
  decltype(&xmlTextReaderConstNamespaceUri) constNamespaceUri = nullptr;
  decltype(&xmlTextReaderConstValue) constValue = nullptr;
  decltype(&xmlTextReaderCurrentDoc) currentDoc = nullptr;
  decltype(&xmlFreeDoc) freeDoc = nullptr;
  decltype(&xmlFreeTextReader) freeTextReader = nullptr;
  // Empty when every entry point was found.
  std::string error;
};

template <typename F>
bool Bind(void* handle, const char* name, F* out, std::string* error) {
  *out = reinterpret_cast<F>(dlsym(handle, name));
  if (*out == nullptr && error->empty()) {
    *error = std::string("the XML library lacks ") + name;
  }
  return *out != nullptr;
}

XmlLibrary LoadXmlLibrary() {
  XmlLibrary lib;
  // Never closed: the parser keeps global state for the process's life.
  void* handle = dlopen(CR_LIBXML2_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    lib.error = std::string("XML sitemaps cannot be read: ") +
                (why != nullptr ? why : "the XML library " CR_LIBXML2_SONAME " is missing");
    return lib;
  }
  std::string* e = &lib.error;
  Bind(handle, "xmlInitParser", &lib.initParser, e);
  Bind(handle, "xmlReaderForIO", &lib.readerForIO, e);
  Bind(handle, "xmlTextReaderSetStructuredErrorHandler", &lib.setErrorHandler, e);
  Bind(handle, "xmlTextReaderRead", &lib.read, e);
  Bind(handle, "xmlTextReaderNodeType", &lib.nodeType, e);
  Bind(handle, "xmlTextReaderConstName", &lib.constName, e);
  Bind(handle, "xmlTextReaderIsEmptyElement", &lib.isEmptyElement, e);
  Bind(handle, "xmlTextReaderConstLocalName", &lib.constLocalName, e);
  Bind(handle, "xmlTextReaderConstNamespaceUri", &lib.constNamespaceUri, e);
  Bind(handle, "xmlTextReaderConstValue", &lib.constValue, e);
  Bind(handle, "xmlTextReaderCurrentDoc", &lib.currentDoc, e);
  Bind(handle, "xmlFreeDoc", &lib.freeDoc, e);
  Bind(handle, "xmlFreeTextReader", &lib.freeTextReader, e);
  if (lib.error.empty()) lib.initParser();
  return lib;
}

// Loaded and initialised once, on first use, by whichever thread comes
// first.
const XmlLibrary& Xml() {
  static const XmlLibrary lib = LoadXmlLibrary();
  return lib;
}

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
  const XmlLibrary& xml = Xml();
  if (!xml.error.empty()) return xml.error;

  ReadContext context;
  context.source = &source;
  xmlTextReaderPtr reader =
      xml.readerForIO(ReadFromSource, CloseSource, &context, nullptr, nullptr, kParseOptions);
  if (reader == nullptr) return Failure(context);
  xml.setErrorHandler(reader, KeepFirstError, &context);

  std::string refused;
  bool go = true;
  int rc = 1;
  while (go && (rc = xml.read(reader)) == 1) {
    switch (xml.nodeType(reader)) {
      case XML_READER_TYPE_DOCUMENT_TYPE:
        refused = kDoctypeRefused;
        go = false;
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        refused = "the document refers to the entity '" +
                  std::string(View(xml.constName(reader))) +
                  "', which is not one of the predefined ones; refused";
        go = false;
        break;
      case XML_READER_TYPE_ELEMENT: {
        const bool empty = xml.isEmptyElement(reader) == 1;
        go = events.OnElementStart(View(xml.constLocalName(reader)),
                                   View(xml.constNamespaceUri(reader)));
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
        go = events.OnText(View(xml.constValue(reader)));
        break;
      default:
        break;
    }
  }
  if (go && rc < 0) {
    // Asking for the document keeps the reader from freeing it.
    xmlDocPtr doc = xml.currentDoc(reader);
    refused = doc != nullptr && doc->intSubset != nullptr ? std::string(kDoctypeRefused)
                                                          : Failure(context);
    if (doc != nullptr) xml.freeDoc(doc);
  }
  xml.freeTextReader(reader);
  return refused;
}

}  // namespace cr
