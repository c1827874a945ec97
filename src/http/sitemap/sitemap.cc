// Telling the sitemap forms apart and collecting their entries.
#include "http/sitemap/sitemap.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "http/sitemap/byte_source.h"
#include "http/sitemap/gzip.h"
#include "http/sitemap/sitemap_xml.h"
#include "http/winhttp/charset.h"
#include "system/codepage.h"
#include "text/bytes.h"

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

bool HasUtf8Bom(std::string_view s) {
  return s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF &&
         static_cast<unsigned char>(s[1]) == 0xBB && static_cast<unsigned char>(s[2]) == 0xBF;
}

// The length of the well-formed UTF-8 character at the front of `s` (no
// overlong form, no surrogate, nothing past U+10FFFF), or 0.
size_t Utf8CharLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto trail = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (s.empty()) return 0;
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return trail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!trail(1) || !trail(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!trail(1) || !trail(2) || !trail(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;
    if (lead == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// 0: not well-formed UTF-8; 1: ASCII only; 2: well-formed with bytes
// beyond ASCII.
int Utf8Kind(std::string_view s) {
  int kind = 1;
  for (size_t i = 0; i < s.size();) {
    // A list of addresses is ASCII almost throughout: eight such bytes are
    // passed at once.
    if (i + 8 <= s.size() && AllAscii(s.substr(i, 8))) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = Utf8CharLength(s.substr(i));
    if (n == 0) return 0;
    kind = 2;
    i += n;
  }
  return kind;
}

// The charset parameter of the Content-Type line of a raw header block,
// lower case and without quotes; empty when there is none.
std::string ContentTypeCharset(std::string_view headers) {
  auto lower = [](std::string_view v) {
    std::string out(v);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  };
  std::string charset;
  while (!headers.empty()) {
    const size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || lower(line.substr(0, colon)) != "content-type") {
      continue;
    }
    const std::string value = lower(line.substr(colon + 1));
    const size_t at = value.find("charset=");
    if (at == std::string::npos) {
      charset.clear();
      continue;
    }
    std::string_view v = std::string_view(value).substr(at + 8);
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.front() == ' ' || v.front() == '"' || v.front() == '\'')) {
      v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '"' || v.back() == '\'' ||
                          v.back() == '\t')) {
      v.remove_suffix(1);
    }
    charset = std::string(v);  // the last Content-Type line wins
  }
  return charset;
}

// `utf8` as Text, character by character where the whole does not convert
// and back: what code page 936 holds as itself, the rest as %XX of its
// bytes, so that nothing turns into "?".
void AppendUtf8AsText(std::string_view utf8, Text& out) {
  bool ascii = true;
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.Append(utf8);
    return;
  }
  if (Utf8Kind(utf8) != 0) {
    Text whole = Utf8ToText(utf8);
    if (TextToUtf8(whole) == utf8) {
      out += whole;
      return;
    }
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.Append(utf8.substr(i, 1));
      ++i;
      continue;
    }
    size_t n = Utf8CharLength(utf8.substr(i));
    if (n != 0) {
      const std::string_view ch = utf8.substr(i, n);
      Text converted = Utf8ToText(ch);
      if (!converted.empty() && TextToUtf8(converted) == ch) {
        out += converted;
        i += n;
        continue;
      }
    } else {
      n = 1;  // a byte that is no part of a character stands for itself
    }
    for (size_t k = 0; k < n; ++k) {
      const unsigned char c = static_cast<unsigned char>(utf8[i + k]);
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
      out.Append(std::string_view(escaped, 3));
    }
    i += n;
  }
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
  Text out;
  AppendUtf8AsText(value, out);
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

// TextSitemapIsUtf8 as the Utf8Kind of the list: 0 when it is not read as
// UTF-8, 2 for a list with a byte order mark.
int PlainListUtf8Kind(std::string_view body, std::string_view headers) {
  if (HasUtf8Bom(body)) return 2;
  // A Content-Type naming UTF-8 is believed only of bytes that are UTF-8:
  // servers that add a default charset to every text type (PHP's
  // default_charset, for one) label code page 936 files UTF-8 too.
  const std::string charset = ContentTypeCharset(headers);
  const bool saysUtf8 = charset == "utf-8" || charset == "utf8";
  return saysUtf8 || charset.empty() ? Utf8Kind(body) : 0;
}

}  // namespace

bool TextSitemapIsUtf8(std::string_view body, std::string_view headers) {
  return PlainListUtf8Kind(body, headers) != 0;
}

Text Utf8ListToText(std::string_view utf8) {
  if (HasUtf8Bom(utf8)) utf8.remove_prefix(3);
  // Line by line, so that a character code page 936 lacks costs the
  // character-wise conversion of its own line only.
  Text out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const size_t lf = utf8.find('\n');
    const size_t n = lf == std::string_view::npos ? utf8.size() : lf + 1;
    AppendUtf8AsText(utf8.substr(0, n), out);
    utf8.remove_prefix(n);
  }
  return out;
}

Text TextSitemapText(std::string&& body, std::string_view headers, unsigned codePage) {
  if (const int kind = PlainListUtf8Kind(body, headers); kind != 0) {
    // Text ends at a NUL byte, as the fetch's does.
    const size_t nul = body.find('\0');
    if (nul != std::string::npos) body.resize(nul);
    // ASCII reads the same either way (so does what is left of a list cut
    // at its NUL), and as bytes at once.
    if (kind != 1) return Utf8ListToText(body);
    return BytesToText(ByteSet(std::move(body)));
  }
  // Exactly what the fetch makes of the bytes.
  RegexObject regex(codePage);
  if (body.find('\0') == std::string::npos) {
    return DecodeResponseText(regex, BytesToText(ByteSet(std::move(body))));
  }
  const ByteSet bytes(std::move(body));
  return DecodeResponseText(regex, bytes, BytesToText(bytes));
}

SitemapDocument ParseSitemap(std::string_view body, const Text& bodyText,
                             const SitemapLimits& limits, std::string_view headers) {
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
        if (TextSitemapIsUtf8(body, headers)) {
          ParsePlainText(Utf8ListToText(body), limits, doc);
        } else {
          ParsePlainText(bodyText, limits, doc);
        }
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
  if (TextSitemapIsUtf8(bytes, headers)) {
    ParsePlainText(Utf8ListToText(bytes), limits, doc);
  } else {
    ParsePlainText(Text(std::move(bytes)), limits, doc);
  }
  return doc;
}

}  // namespace cr
