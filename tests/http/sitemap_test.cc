// Sitemap documents: the forms told apart by content, entity decoding,
// the hostile documents refused, gzip data inflated within its cap. Runs
// on both XML readers (libxml2 natively, XmlLite in the Windows build).
#include "http/sitemap/sitemap.h"

#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/sitemap/gzip.h"
#include "support/platform.h"
#include "system/codepage.h"

namespace cr {
namespace {

// Compresses in one call, for small inputs held in memory. The tests use it to run the same body
// plain and compressed.
std::string Gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own wrapper.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound gives the largest possible result for this stream, so the single Z_FINISH call
  // below can end with Z_STREAM_END and needs no loop.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Drops the unused end of the buffer. Left in place, those zero bytes would be trailing data
  // after the gzip member.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `count` zero bytes, compressed piece by piece (never held whole).
std::string GzipZeros(uint64_t count) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  // No condition here: the loop ends at the break after the finishing round. A count of 0
  // therefore still makes one round with Z_FINISH and yields a complete, empty gzip member.
  for (uint64_t left = count; true;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    left -= n;
    // Set anew each round because deflate moves next_in forward; the same block of zeros is fed
    // again and again.
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    // Z_FINISH goes with the last piece only, as it ends the stream and writes the gzip trailer.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer means deflate may hold more output, so it is called again until
    // some room is left over.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

// Hands over the same content twice, as raw bytes and as Text. Without limits of its own, a test
// gets the default ones.
SitemapDocument Parse(const std::string& body, const SitemapLimits& limits = {}) {
  return ParseSitemap(body, Text(body), limits);
}

// Entries are held as Text in the program's code page; converting them lets the tests compare with
// UTF-8 literals.
std::vector<std::string> Utf8Entries(const SitemapDocument& doc) {
  std::vector<std::string> out;
  for (const Text& t : doc.entries) out.push_back(TextToUtf8(t));
  return out;
}

const char kNs[] = "http://www.sitemaps.org/schemas/sitemap/0.9";

// The inner markup is inserted as it stands, without escaping, so tests can pass entities, CDATA
// or broken elements.
std::string UrlSet(const std::string& inner) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"") + kNs +
         "\">\n" + inner + "</urlset>\n";
}

// A plain-text list is read as UTF-8 only when every byte of it is well
// formed; the check passes runs of ASCII eight bytes at a time, so a
// character or a broken sequence is put at every offset around that step,
// and at the end, where the last word is short.
TEST(SitemapTest, PlainListIsUtf8OnlyWhenEveryByteIsWellFormed) {
  const struct {
    std::string tail;
    bool utf8;
  } kCases[] = {
      {"\xe6\x96\xb0", true},      // a three-byte character
      {"\xc3\xa9", true},          // two bytes
      {"\xf0\x9f\x98\x80", true},  // four bytes
      {"\xe6\x96", false},         // cut short
      {"\xe6\x41\xb0", false},     // a continuation byte missing
      {"\xb0", false},             // a lone continuation byte
      {"\xc0\xaf", false},         // an overlong form
      {"\xd0\xc2", false},         // code page 936 bytes
  };
  for (const auto& c : kCases) {
    // Leads 0 to 17 put the tail at each offset within the first two eight-byte steps and just
    // past them. With a lead of 6, a three-byte character covers bytes 6 to 8 and so crosses the
    // first step.
    for (size_t lead = 0; lead <= 17; ++lead) {
      // The three endings leave the tail at the very end, or follow it with 7 or 22 bytes, so a
      // broken sequence must be noticed both in the last short word and with whole words after it.
      for (const std::string after : {"", "/a.html", "/news/list-2026.html\r\n"}) {
        const std::string body = std::string(lead, 'h') + c.tail + after;
        EXPECT_EQ(TextSitemapIsUtf8(body, ""), c.utf8)
            << "tail " << testing::PrintToString(c.tail) << " after " << lead << " bytes, "
            << after.size() << " after it";
      }
    }
  }
  // Pure ASCII counts as UTF-8. The 55 bytes make six full steps and a remainder of seven, with
  // the line break in between.
  EXPECT_TRUE(TextSitemapIsUtf8(std::string(40, 'h') + "\r\n" + std::string(13, 'p'), ""));
}

// A UTF-8 list is read up to its first NUL byte, as the fetch's text is,
// and what is left there may be ASCII alone or still hold characters.
TEST(SitemapTest, Utf8ListEndsAtItsFirstNul) {
  using namespace std::string_literals;
  // The bodies with a NUL use the s suffix, which keeps the bytes after it; a plain literal would
  // end there. The last case also shows that the byte order mark is not part of the text.
  const struct {
    std::string body;
    std::string text;  // its bytes in code page 936
  } kCases[] = {
      {"http://a/1\r\nhttp://a/\xe6\x96\xb0\r\n", "http://a/1\r\nhttp://a/\xd0\xc2\r\n"},
      {"http://a/1\r\n\0http://a/\xe6\x96\xb0"s, "http://a/1\r\n"},
      {"http://a/\xe6\x96\xb0\0http://b/"s, "http://a/\xd0\xc2"},
      {"\xef\xbb\xbfhttp://a/1\0http://a/\xe6\x96\xb0"s, "http://a/1"},
  };
  for (const auto& c : kCases) {
    // A copy, because the call below takes its argument by move while c.body is still needed for
    // the failure message.
    std::string body = c.body;
    EXPECT_EQ(TextSitemapText(std::move(body), "", kCodePageGbk).str(), c.text)
        << testing::PrintToString(c.body);
  }
}

TEST(SitemapTest, FormsAreToldByContent) {
  struct Case {
    const char* name;
    std::string body;
    SitemapForm form;
    std::vector<std::string> entries;
  };
  // Only a <loc> that sits in the sitemap namespace and directly in a <url> counts, so the image
  // address and the stray one are left out. An empty or blank body is no error: it parses as
  // kEmpty with no entries.
  const std::vector<Case> kCases = {
      {"plain CR LF, short lines dropped", "http://s/a1\r\nshort\r\n\r\nhttp://s/b2\r\n",
       SitemapForm::kPlainText, {"http://s/a1", "http://s/b2"}},
      {"plain LF", "http://s/a1\nhttp://s/b2\n", SitemapForm::kPlainText,
       {"http://s/a1", "http://s/b2"}},
      {"urlset: blanks trimmed, other elements and extension locs ignored",
       std::string("<?xml version=\"1.0\"?>\n<urlset xmlns=\"") + kNs +
           "\" xmlns:image=\"http://www.example.com/schemas/sitemap-image/1.1\">"
           "<url>\n  <loc>\n   http://s/a.html  \n</loc><lastmod>2024-01-01</lastmod>"
           "<image:image><image:loc>http://s/pic.jpg</image:loc></image:image></url>"
           "<url><loc>http://s/news/</loc></url><loc>http://s/stray</loc></urlset>",
       SitemapForm::kUrlSet, {"http://s/a.html", "http://s/news/"}},
      {"urlset: entities, character references and CDATA decoded",
       UrlSet("<url><loc>http://s/show.php?id=1&amp;t=a&lt;b&#x3E;&quot;&apos;</loc></url>"
              "<url><loc>http://s/&#x65B0;&#38395;/</loc></url>"
              "<url><loc><![CDATA[http://s/q?a=1&b=2]]></loc></url>"
              "<url><loc>http://s/&#xE01;</loc></url>"),
       SitemapForm::kUrlSet,
       {"http://s/show.php?id=1&t=a<b>\"'", "http://s/新闻/", "http://s/q?a=1&b=2",
        // Not in code page 936: its UTF-8 bytes in %XX form, never "?".
        "http://s/%E0%B8%81"}},
      {"blank lines before the XML declaration, as a PHP script may print them",
       "\r\n\n  " + UrlSet("<url><loc>http://s/page1</loc></url>"), SitemapForm::kUrlSet,
       {"http://s/page1"}},
      {"sitemapindex",
       std::string("\xEF\xBB\xBF<sitemapindex xmlns=\"") + kNs +
           "\"><sitemap><loc>http://s/a.xml</loc></sitemap>"
           "<sitemap><loc>http://s/b.xml.gz</loc><lastmod>x</lastmod></sitemap></sitemapindex>",
       SitemapForm::kIndex, {"http://s/a.xml", "http://s/b.xml.gz"}},
      {"urlset without a namespace",
       "  \n<urlset><url><loc>http://s/page1</loc></url></urlset>", SitemapForm::kUrlSet,
       {"http://s/page1"}},
      {"empty urlset", UrlSet(""), SitemapForm::kUrlSet, {}},
      {"blank body", " \r\n\t", SitemapForm::kEmpty, {}},
      {"empty body", "", SitemapForm::kEmpty, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The same body goes through both paths; apart from the compressed flag the results must be
    // identical.
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(compressed ? "gzip" : "plain");
      SitemapDocument doc = Parse(compressed ? Gzip(c.body) : c.body);
      EXPECT_TRUE(doc.ok) << doc.error;
      EXPECT_EQ(doc.compressed, compressed);
      EXPECT_EQ(doc.form, c.form);
      EXPECT_EQ(Utf8Entries(doc), c.entries);
      // Zero even for the plain list with the line "short": a line too short to be an address is
      // dropped without being counted as skipped.
      EXPECT_EQ(doc.skipped, 0);
    }
  }
}

TEST(SitemapTest, UnusableLocValuesAreCountedNotRequested) {
  // Three values are unusable, each in its own way: blanks only, a tab inside the address, and an
  // address of 9009 characters. The good one between them must still come out, so one bad value
  // does not spoil the document.
  SitemapDocument doc = Parse(UrlSet("<url><loc>  </loc></url>"
                                     "<url><loc>http://s/a\tb</loc></url>"
                                     "<url><loc>http://s/ok1</loc></url>"
                                     "<url><loc>http://s/" + std::string(9000, 'x') +
                                     "</loc></url>"));
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(Utf8Entries(doc), std::vector<std::string>{"http://s/ok1"});
  EXPECT_EQ(doc.skipped, 3);
  // The reason kept is that of the first skipped value, not of the last one.
  EXPECT_EQ(doc.skipReason, "an empty <loc>");
}

TEST(SitemapTest, HostileAndBrokenDocumentsAreRefused) {
  // Each entity repeats the one before it ten times, starting from ten characters, so &i; would
  // expand to 10^9 characters. The expected reason is the DOCTYPE itself, so the document is
  // turned down for having one and not for its expanded size.
  const std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE urlset [\n <!ENTITY a \"aaaaaaaaaa\">\n"
      " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
      " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
      " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
      " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
      " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n"
      " <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n]>\n"
      "<urlset><url><loc>http://s/&i;</loc></url></urlset>";
  struct Case {
    const char* name;
    std::string body;
    // Matched as a substring, so the rest of the wording may change freely.
    const char* error;  // a piece of the reason
  };
  // The 90 bytes of the cut document end inside the xmlns value, before the root tag is closed.
  // The text list gives its length so that the bytes after the NUL are kept; unlike
  // TextSitemapText, which stops at a NUL, ParseSitemap refuses the list.
  const std::vector<Case> kCases = {
      {"entity expansion bomb", bomb, "DOCTYPE"},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<urlset><url><loc>http://s/&x;</loc></url></urlset>",
       "DOCTYPE"},
      {"external DTD",
       "<!DOCTYPE urlset SYSTEM \"http://127.0.0.1:9/evil.dtd\"><urlset></urlset>", "DOCTYPE"},
      {"HTML page with a doctype", "<!DOCTYPE html><html><body>404</body></html>", "DOCTYPE"},
      {"HTML page", "<html><body><p>Not found</p></body></html>", "not a sitemap"},
      {"unclosed element", UrlSet("<url><loc>http://s/a</url>"), "not well-formed"},
      {"cut short", UrlSet("<url><loc>http://s/a</loc></url>").substr(0, 90),
       "not well-formed"},
      {"NUL bytes in a text list", std::string("http://s/a1\r\n\0http://s/b2\r\n", 25), "NUL"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(compressed ? "gzip" : "plain");
      SitemapDocument doc = Parse(compressed ? Gzip(c.body) : c.body);
      EXPECT_FALSE(doc.ok);
      // A refused document yields no partial list, even if some addresses were read before the
      // error.
      EXPECT_TRUE(doc.entries.empty());
      EXPECT_NE(doc.error.find(c.error), std::string::npos) << doc.error;
    }
  }
}

TEST(SitemapTest, ReaderIsStrictAboutEntitiesAndCharacters) {
  CR_SKIP_UNDER_WINE(
      "its XmlLite accepts an undeclared entity, reads &#10; in text as a space and keeps "
      "only the low 16 bits of a character reference above U+FFFF");
  // XML itself declares only five entities and nbsp is not among them, so without a DTD this
  // reference makes the document not well-formed.
  SitemapDocument doc = Parse(UrlSet("<url><loc>http://s/a&nbsp;b</loc></url>"));
  EXPECT_FALSE(doc.ok);
  EXPECT_NE(doc.error.find("not well-formed"), std::string::npos) << doc.error;

  // The first reference decodes to a line feed inside the address, which is skipped as a control
  // character. U+1F600 is not in code page 936, so its four UTF-8 bytes appear in %XX form.
  doc = Parse(UrlSet("<url><loc>http://s/a&#10;b</loc></url>"
                     "<url><loc>http://s/e&#x1F600;</loc></url>"));
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(Utf8Entries(doc), std::vector<std::string>{"http://s/e%F0%9F%98%80"});
  EXPECT_EQ(doc.skipped, 1);
  EXPECT_EQ(doc.skipReason, "a <loc> holding control characters");
}

TEST(SitemapTest, DeclaredEncodingIsReadOrRefusedClearly) {
  // Sitemaps are UTF-8; libxml2 reads any encoding it knows, XmlLite those
  // of the system (without further help, UTF-8 and UTF-16 only).
  const std::string gbk = "<?xml version=\"1.0\" encoding=\"GBK\"?><urlset><url><loc>http://s/" +
                          Utf8ToText("中文").str() + "</loc></url></urlset>";
  SitemapDocument doc = Parse(gbk);
#ifdef _WIN32
  // Under Windows both outcomes are accepted: the document is read correctly, or it is refused
  // with a reason that mentions the encoding. A refusal ends the test here, as there are no
  // entries to check.
  if (!doc.ok) {
    EXPECT_NE(doc.error.find("encoding"), std::string::npos) << doc.error;
    return;
  }
#endif
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(Utf8Entries(doc), std::vector<std::string>{"http://s/中文"});
}

TEST(SitemapTest, BrokenGzipDataIsRefused) {
  const std::string good = Gzip(UrlSet("<url><loc>http://s/page1</loc></url>"));
  std::string corrupt = good;
  // XOR with a nonzero value is certain to change the byte, and the middle of the data lies well
  // away from the magic bytes, so the body is still recognised as gzip.
  corrupt[good.size() / 2] ^= 0x55;
  corrupt[good.size() / 2 + 1] ^= 0x55;
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  // The gzip trailer is 8 bytes long, so removing 12 also cuts into the compressed data. Bytes
  // after a complete member have their own reason, since a further gzip member there would be
  // accepted.
  const std::vector<Case> kCases = {
      {"truncated", good.substr(0, good.size() - 12), "gzip"},
      {"corrupt", corrupt, "gzip"},
      {"trailing bytes", good + "garbage", "followed by bytes"},
      {"only the magic bytes", "\x1F\x8B", "gzip"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SitemapDocument doc = Parse(c.body);
    EXPECT_FALSE(doc.ok);
    // Set on refusal too: the two magic bytes alone are enough for the body to count as
    // compressed.
    EXPECT_TRUE(doc.compressed);
    EXPECT_NE(doc.error.find(c.error), std::string::npos) << doc.error;
  }
}

TEST(SitemapTest, ConcatenatedGzipMembersAreOneDocument) {
  const std::string text = "http://s/a1\r\nhttp://s/b2\r\n";
  SitemapDocument doc = Parse(Gzip(text.substr(0, 7)) + Gzip(text.substr(7)));
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(Utf8Entries(doc), (std::vector<std::string>{"http://s/a1", "http://s/b2"}));
}

TEST(SitemapTest, GzipBombStopsAtTheCap) {
  // 257 MB of zeros in about 1 MB: refused once the default cap of
  // 256 MB is passed, and with a small cap as soon as that is passed.
  const std::string bomb = GzipZeros((uint64_t{256} << 20) + (1 << 20));
  // Makes sure the input itself is small, so the refusal below can only come from the inflated
  // size.
  ASSERT_LT(bomb.size(), 2u << 20);
  SitemapDocument doc = Parse(bomb);
  EXPECT_FALSE(doc.ok);
  EXPECT_NE(doc.error.find("more than 256 MB"), std::string::npos) << doc.error;

  // Here the reader is tested alone, with 5000 zeros against a cap of 4096. The buffer has room
  // for all of them, so it is the cap that has to stop the reading.
  GunzipSource source(GzipZeros(5000), 4096);
  char buffer[100000];
  long n;
  uint64_t total = 0;
  while ((n = source.Read(buffer, sizeof buffer)) > 0) total += static_cast<uint64_t>(n);
  // Tells a refusal from a normal end, for which the loop would have stopped with 0.
  EXPECT_EQ(n, -1);
  // One byte beyond the cap is allowed, as that byte is what shows that the data goes on past it.
  EXPECT_LE(total, 4097u);
}

TEST(SitemapTest, EntryCountIsCapped) {
  SitemapLimits limits;
  limits.maxEntries = 2;
  const std::string three = "<url><loc>http://s/a1</loc></url><url><loc>http://s/a2</loc></url>"
                            "<url><loc>http://s/a3</loc></url>";
  // The cap holds for XML and for plain text alike, and passing it refuses the document instead of
  // cutting the list to the first two.
  for (const std::string& body : {UrlSet(three), std::string("http://s/a1\nhttp://s/a2\nhttp://s/a3\n")}) {
    SitemapDocument doc = Parse(body, limits);
    EXPECT_FALSE(doc.ok);
    EXPECT_TRUE(doc.entries.empty());
    EXPECT_NE(doc.error.find("more than 2 entries"), std::string::npos) << doc.error;
  }
  // The cap is inclusive: three entries with a limit of three still parse.
  limits.maxEntries = 3;
  EXPECT_EQ(Parse(UrlSet(three), limits).entries.size(), 3u);
}

TEST(SitemapTest, ProtocolSizedDocumentParses) {
  // 50,000 addresses in about 50 MB (padded with a long lastmod-like
  // element), compressed: every address comes out, in order.
  std::string inner;
  // An entry with a five-digit number comes to 1031 bytes, and all 50,000 to about 51.54 million.
  // The assertion below asks for more than 49 << 20, or 51,380,224, so taking even four blanks
  // from this padding would fail it.
  const std::string pad = "<priority>" + std::string(960, ' ') + "0.5</priority>";
  for (int i = 0; i < 50000; ++i) {
    inner += "<url><loc>http://s/page/" + std::to_string(i) + ".html</loc>" + pad + "</url>\n";
  }
  const std::string xml = UrlSet(inner);
  ASSERT_GT(xml.size(), 49u << 20);
  SitemapDocument doc = Parse(Gzip(xml));
  ASSERT_TRUE(doc.ok) << doc.error;
  // An ASSERT, because the two lines after it index the list up to 49999.
  ASSERT_EQ(doc.entries.size(), 50000u);
  EXPECT_EQ(doc.entries[0].str(), "http://s/page/0.html");
  EXPECT_EQ(doc.entries[49999].str(), "http://s/page/49999.html");
}

}  // namespace
}  // namespace cr
