// The XML reader over XmlLite, the streaming reader Windows ships as
// xmllite.dll. The library is loaded from the system directory by its
// full path (never from the program's directory or the current one), and
// the reader is told to refuse any document type declaration
// (DtdProcessing_Prohibit) and to resolve nothing outside the document.
// Its input is our own ISequentialStream over the ByteSource, so a
// compressed sitemap is inflated as the reader asks for bytes.
#include <windows.h>
#include <objbase.h>
#include <xmllite.h>

#include <cstdio>
#include <string>

#include "http/sitemap/sitemap_xml.h"

namespace cr {

namespace {

// Turns an XML document into XmlEvents calls and reports the outcome as a string, empty when
// nothing went wrong. ReadXmlDocument gets the factory function from LoadCreateXmlReader, wraps
// the ByteSource in a SourceStream and sets the reader's limits before giving it that input. Its
// loop then pulls one node at a time, and the reader calls back into SourceStream::Read whenever
// it needs bytes. A callback that returns false stops the loop with an empty result, so the caller
// has to remember for itself that it stopped. SourceStream also records a failed read, which lets
// the source's own error take precedence over the parser's code.
constexpr UINT kMaxElementDepth = 256;

using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// The static is initialised once, on the first call, and a failure is kept as well: a null result
// is not tried again. The module is not freed, so the function pointer stays valid.
CreateXmlReaderFn LoadCreateXmlReader() {
  static CreateXmlReaderFn create = [] () -> CreateXmlReaderFn {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // On a buffer that is too small the call returns the size it needs, so a large n also means
    // failure. The longest directory accepted is 243 characters, and the 12 of "\xmllite.dll"
    // bring the path to 255, still below MAX_PATH.
    if (n == 0 || n >= MAX_PATH - 16) return nullptr;
    std::wstring path(dir, n);
    path += L"\\xmllite.dll";
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) return nullptr;
    // A missing export gives null, which passes through both casts and reaches the caller as "not
    // available".
    return reinterpret_cast<CreateXmlReaderFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
  }();
  return create;
}

// The ByteSource as the stream the reader pulls from. Lives on the stack
// of ReadXmlDocument, which outlives the reader's references.
class SourceStream : public ISequentialStream {
 public:
  explicit SourceStream(ByteSource& source) : source_(source) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream)) {
      *out = static_cast<ISequentialStream*>(this);
      // A pointer handed out through QueryInterface carries a reference, which the receiver gives
      // back with Release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  // Reaching zero deletes nothing, because the object's lifetime is that of the stack frame
  // holding it.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }

  // Keeps asking the source until the buffer is full or the source ends, so a short read from the
  // source does not look like the end of the stream. With a capacity of 4096 and source reads of
  // 3000 and then 0, it reports 3000 bytes and S_FALSE.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG capacity, ULONG* read) override {
    ULONG total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < capacity && !ended_) {
      const long n = source_.Read(out + total, capacity - total);
      if (n < 0) {
        // The flag outlives this call: ReadXmlDocument checks it to tell a broken source from
        // malformed XML.
        failed_ = true;
        if (read != nullptr) *read = total;
        return E_FAIL;
      }
      // Once the source has returned 0 it is not asked again; later calls report 0 bytes at once.
      if (n == 0) ended_ = true;
      total += static_cast<ULONG>(n);
    }
    if (read != nullptr) *read = total;
    return total == capacity ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }

  bool failed() const { return failed_; }

 private:
  ByteSource& source_;
  // Starts at 1 for the stack owner, whose reference is not released explicitly.
  LONG refs_ = 1;
  bool ended_ = false;
  bool failed_ = false;
};

std::string ToUtf8(const WCHAR* s, UINT length) {
  if (s == nullptr || length == 0) return std::string();
  // The first call measures and the second converts. The length is passed explicitly, so no
  // terminating null is needed in the input or counted in n.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Must be called while the reader still stands where it failed, since line and column are read
// from it here. Codes without a wording of their own keep the hexadecimal form.
std::string Describe(HRESULT hr, IXmlReader* reader) {
  UINT line = 0;
  UINT column = 0;
  reader->GetLineNumber(&line);
  reader->GetLinePosition(&column);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string what = std::string("error ") + code;
  if (hr == static_cast<HRESULT>(MX_E_INPUTEND)) what = "unexpected end of input";
  if (hr == static_cast<HRESULT>(WC_E_UNDECLAREDENTITY)) what = "undeclared entity";
  if (hr == static_cast<HRESULT>(WC_E_ENCNAME) || hr == static_cast<HRESULT>(MX_E_ENCODING) ||
      hr == static_cast<HRESULT>(MX_E_ENCODINGSWITCH)) {
    what = "the declared encoding is not one this system's XML reader knows (sitemaps are UTF-8)";
  }
  return "not well-formed XML at line " + std::to_string(line) + ", column " +
         std::to_string(column) + ": " + what;
}

struct ReaderHolder {
  IXmlReader* reader = nullptr;
  ~ReaderHolder() {
    if (reader != nullptr) reader->Release();
  }
};

}  // namespace

std::string ReadXmlDocument(ByteSource& source, XmlEvents& events) {
  CreateXmlReaderFn create = LoadCreateXmlReader();
  if (create == nullptr) return "the system's XML reader (xmllite.dll) is not available";
  SourceStream stream(source);
  // Declared after the stream so that it is destroyed first: the reader drops its reference while
  // the stream still exists.
  ReaderHolder holder;
  if (FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&holder.reader), nullptr)) ||
      holder.reader == nullptr) {
    return "the system's XML reader could not be created";
  }
  IXmlReader* reader = holder.reader;
  // A failure here ends the call, because the rest relies on DOCTYPE declarations being refused.
  if (FAILED(reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit))) {
    return "the system's XML reader cannot be told to refuse DOCTYPE declarations";
  }
  reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
  reader->SetProperty(XmlReaderProperty_MaxElementDepth, kMaxElementDepth);
  if (FAILED(reader->SetInput(static_cast<ISequentialStream*>(&stream)))) {
    return "the system's XML reader did not take its input";
  }

  std::string refused;
  bool go = true;
  XmlNodeType type = XmlNodeType_None;
  HRESULT hr = S_OK;
  // A finished document ends the loop with S_FALSE, which is not a failure code. Testing go first
  // means nothing more is read after a callback has stopped.
  while (go && (hr = reader->Read(&type)) == S_OK) {
    const WCHAR* value = nullptr;
    UINT length = 0;
    switch (type) {
      case XmlNodeType_DocumentType:
        refused = kDoctypeRefused;
        go = false;
        break;
      case XmlNodeType_Element: {
        const bool empty = reader->IsEmptyElement() != FALSE;
        const WCHAR* ns = nullptr;
        UINT nsLength = 0;
        reader->GetLocalName(&value, &length);
        // The name is copied before the reader moves on, as its pointer belongs to the current
        // node.
        std::string name = ToUtf8(value, length);
        reader->GetNamespaceUri(&ns, &nsLength);
        go = events.OnElementStart(name, ToUtf8(ns, nsLength));
        // An element written as <a/> produces no EndElement node, so its end is reported here to
        // keep starts and ends paired.
        if (go && empty) go = events.OnElementEnd();
        break;
      }
      case XmlNodeType_EndElement:
        go = events.OnElementEnd();
        break;
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
      case XmlNodeType_Whitespace:
        // One element's text can arrive in several calls: a<![CDATA[b]]>c gives three.
        if (SUCCEEDED(reader->GetValue(&value, &length))) {
          go = events.OnText(ToUtf8(value, length));
        }
        break;
      default:
        break;
    }
  }
  if (go && FAILED(hr)) {
    // Checked first, because hr then merely reflects the stream's failure and says nothing about
    // the XML.
    if (stream.failed()) {
      refused = source.Error();
      // The fallback keeps a failure from returning an empty string, which would read as success.
      if (refused.empty()) refused = "the document could not be read";
    } else if (hr == static_cast<HRESULT>(WC_E_DTDPROHIBITED)) {
      refused = kDoctypeRefused;
    } else {
      refused = Describe(hr, reader);
    }
  }
  return refused;
}

}  // namespace cr
