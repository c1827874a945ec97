// Telling the sitemap forms apart and collecting their entries.
#include "http/sitemap/sitemap.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "http/sitemap/byte_source.h"
#include "http/sitemap/gzip.h"
#include "http/sitemap/sitemap_xml.h"
#include "system/codepage.h"

namespace cr {

namespace {

constexpr size_t kLongestDroppedLine = 5;
constexpr size_t kPeekChunk = 4096;

bool IsXmlBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Replays the bytes already read for telling the form, then the rest.
class ReplaySource : public ByteSource {
 public:
  ReplaySource(std::string head, ByteSource& rest) : head_(std::move(head)), rest_(rest) {}
  long Read(char* buffer, size_t capacity) override {
    if (offset_ < head_.size()) {
      const size_t n = std::min(capacity, head_.size() - offset_);
      std::memcpy(buffer, head_.data() + offset_, n);
      offset_ += n;
      return static_cast<long>(n);
    }
    return rest_.Read(buffer, capacity);
  }
  std::string Error() const override { return rest_.Error(); }

 private:
  std::string head_;
  size_t offset_ = 0;
  ByteSource& rest_;
};

enum class Content { kBlank, kXml, kText };

// The form of a document that starts with `head`, or kBlank when `head`
// holds nothing but blanks so far. `*start` is set to where an XML
// document's text begins: after a UTF-8 byte order mark and blanks, which
// many generated sitemaps put before their XML declaration (where XML
// allows neither).
Content TellContent(std::string_view head, size_t* start) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  *start = 0;
  // A UTF-16 byte order mark, or UTF-16 "<" without one: only XML says
  // which encoding it uses.
  if (head.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) ||
                           (byte(0) == 0xFE && byte(1) == 0xFF) ||
                           (byte(0) == '<' && byte(1) == 0) || (byte(0) == 0 && byte(1) == '<'))) {
    return Content::kXml;
  }
  size_t i = 0;
  if (head.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) i = 3;
  while (i < head.size() && IsXmlBlank(byte(i))) ++i;
  if (i == head.size()) return Content::kBlank;
  *start = i;
  return head[i] == '<' ? Content::kXml : Content::kText;
}

// A <loc> value as an address, or the empty text with `why` set when it
// cannot be one.
Text AddressFromUtf8(std::string_view value, size_t maxBytes, std::string* why) {
  while (!value.empty() && IsXmlBlank(static_cast<unsigned char>(value.front()))) {
    value.remove_prefix(1);
  }
  while (!value.empty() && IsXmlBlank(static_cast<unsigned char>(value.back()))) {
    value.remove_suffix(1);
  }
  if (value.empty()) {
    *why = "an empty <loc>";
    return Text();
  }
  if (value.size() > maxBytes) {
    *why = "a <loc> longer than " + std::to_string(maxBytes) + " bytes";
    return Text();
  }
  bool ascii = true;
  for (unsigned char c : value) {
    // Control characters (line breaks inside the value included) would
    // change the request or split the address list.
    if (c < 0x20 || c == 0x7F) {
      *why = "a <loc> holding control characters";
      return Text();
    }
    if (c >= 0x80) ascii = false;
  }
  if (ascii) return Text(value);
  Text whole = Utf8ToText(value);
  if (TextToUtf8(whole) == value) return whole;
  // Character by character: what code page 936 holds as itself, the rest
  // as %XX of its UTF-8 bytes, so that nothing turns into "?".
  static const char kHex[] = "0123456789ABCDEF";
  Text out;
  for (size_t i = 0; i < value.size();) {
    const unsigned char lead = static_cast<unsigned char>(value[i]);
    size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + n > value.size()) n = value.size() - i;
    const std::string_view ch = value.substr(i, n);
    i += n;
    if (n == 1 && lead < 0x80) {
      out.Append(ch);
      continue;
    }
    Text converted = Utf8ToText(ch);
    if (!converted.empty() && TextToUtf8(converted) == ch) {
      out += converted;
      continue;
    }
    for (unsigned char c : ch) {
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
      out.Append(std::string_view(escaped, 3));
    }
  }
  return out;
}

// Collects the <loc> values of <urlset>/<url> or <sitemapindex>/<sitemap>
// elements; <loc> elements elsewhere (extensions such as image:loc) are
// not entries.
class LocCollector : public XmlEvents {
 public:
  LocCollector(SitemapDocument& doc, const SitemapLimits& limits) : doc_(doc), limits_(limits) {}

  bool OnElementStart(std::string_view localName, std::string_view ns) override {
    ++depth_;
    if (depth_ == 1) {
      if (localName == "urlset") {
        doc_.form = SitemapForm::kUrlSet;
        entryName_ = "url";
      } else if (localName == "sitemapindex") {
        doc_.form = SitemapForm::kIndex;
        entryName_ = "sitemap";
      } else {
        error_ = "the root element is <" + std::string(localName).substr(0, 64) +
                 ">, not <urlset> or <sitemapindex>: not a sitemap";
        return false;
      }
      rootNamespace_ = ns;
    } else if (depth_ == 2) {
      inEntry_ = localName == entryName_ && ns == rootNamespace_;
    } else if (depth_ == 3 && inEntry_ && localName == "loc" && ns == rootNamespace_) {
      inLoc_ = true;
      loc_.clear();
      tooLong_ = false;
    }
    return true;
  }

  bool OnElementEnd() override {
    if (depth_ == 3 && inLoc_) {
      inLoc_ = false;
      if (!Finish()) return false;
    } else if (depth_ == 2) {
      inEntry_ = false;
    }
    --depth_;
    return true;
  }

  bool OnText(std::string_view utf8) override {
    if (!inLoc_ || depth_ != 3 || tooLong_) return true;
    if (loc_.size() + utf8.size() > limits_.maxEntryBytes + 1024) {
      // Far beyond any address even after trimming; stop growing it.
      tooLong_ = true;
      return true;
    }
    loc_.append(utf8);
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Finish() {
    std::string why;
    Text address = tooLong_ ? Text() : AddressFromUtf8(loc_, limits_.maxEntryBytes, &why);
    if (tooLong_) why = "a <loc> longer than " + std::to_string(limits_.maxEntryBytes) + " bytes";
    if (address.empty()) {
      if (doc_.skipped++ == 0) doc_.skipReason = why;
      return true;
    }
    if (doc_.entries.size() >= limits_.maxEntries) {
      error_ = "it lists more than " + std::to_string(limits_.maxEntries) + " entries; refused";
      return false;
    }
    doc_.entries.push_back(std::move(address));
    return true;
  }

  SitemapDocument& doc_;
  const SitemapLimits& limits_;
  int depth_ = 0;
  std::string entryName_;
  std::string rootNamespace_;
  bool inEntry_ = false;
  bool inLoc_ = false;
  bool tooLong_ = false;
  std::string loc_;
  std::string error_;
};

void ParsePlainText(const Text& text, const SitemapLimits& limits, SitemapDocument& doc) {
  doc.form = SitemapForm::kPlainText;
  std::string_view rest = text.view();
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= kLongestDroppedLine) continue;
    if (doc.entries.size() >= limits.maxEntries) {
      doc.entries.clear();
      doc.error = "it lists more than " + std::to_string(limits.maxEntries) + " entries; refused";
      return;
    }
    doc.entries.emplace_back(line);
  }
  doc.ok = true;
}

void ParseXml(ByteSource& source, SitemapDocument& doc, const SitemapLimits& limits) {
  LocCollector collector(doc, limits);
  std::string failure = ReadXmlDocument(source, collector);
  if (failure.empty()) failure = collector.error();
  if (failure.empty() && doc.form != SitemapForm::kUrlSet && doc.form != SitemapForm::kIndex) {
    failure = "the XML document has no root element";
  }
  if (!failure.empty()) {
    doc.entries.clear();
    doc.error = failure;
    return;
  }
  doc.ok = true;
}

}  // namespace

SitemapDocument ParseSitemap(std::string_view body, const Text& bodyText,
                             const SitemapLimits& limits) {
  SitemapDocument doc;
  if (!IsGzip(body)) {
    if (body.size() > limits.maxDocumentBytes) {
      doc.error = "the document is larger than " +
                  std::to_string(limits.maxDocumentBytes >> 20) + " MB; refused";
      return doc;
    }
    size_t start = 0;
    switch (TellContent(body, &start)) {
      case Content::kBlank:
        doc.ok = true;
        return doc;
      case Content::kText:
        if (body.find('\0') != std::string_view::npos) {
          doc.error = "the document holds NUL bytes: neither XML nor a text list";
          return doc;
        }
        ParsePlainText(bodyText, limits, doc);
        return doc;
      case Content::kXml: {
        MemorySource source(body.substr(start));
        ParseXml(source, doc, limits);
        return doc;
      }
    }
  }

  doc.compressed = true;
  GunzipSource gunzip(body, limits.maxDocumentBytes);
  // Read until the content's form shows: its first non-blank byte, or the
  // end.
  std::string head;
  Content content = Content::kBlank;
  size_t start = 0;
  while (content == Content::kBlank) {
    const size_t had = head.size();
    head.resize(had + kPeekChunk);
    const long n = gunzip.Read(head.data() + had, kPeekChunk);
    head.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      doc.error = gunzip.Error();
      return doc;
    }
    content = TellContent(head, &start);
    if (n == 0) break;
  }
  if (content == Content::kBlank) {
    doc.ok = true;
    return doc;
  }
  if (content == Content::kXml) head.erase(0, start);
  ReplaySource source(std::move(head), gunzip);
  if (content == Content::kXml) {
    ParseXml(source, doc, limits);
    return doc;
  }
  // A compressed plain-text list is read whole: its lines are the list.
  std::string bytes;
  char buffer[64 * 1024];
  long n;
  while ((n = source.Read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  if (n < 0) {
    doc.error = source.Error();
    return doc;
  }
  if (bytes.find('\0') != std::string::npos) {
    doc.error = "the decompressed document holds NUL bytes: neither XML nor a text list";
    return doc;
  }
  ParsePlainText(Text(std::move(bytes)), limits, doc);
  return doc;
}

}  // namespace cr
