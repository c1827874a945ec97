// Decoding of byte text by the character-set names web pages declare, for
// the POSIX build's "Adodb.Stream".
//
// Names are taken the way a browser takes them: ASCII case ignored,
// surrounding white space trimmed, and the usual aliases folded (gb2312
// reads as GBK's superset GB18030, iso-8859-1 and us-ascii as windows-1252,
// shift_jis as windows-31j, euc-kr as windows-949, big5 as big5-hkscs).
// iconv decodes most of them; UTF-8 and windows-1252 are decoded here.
// Decoding never stops at a bad byte: each invalid or truncated sequence
// gives U+FFFD and the rest is still read.
#include <errno.h>
#include <iconv.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "system/automation_posix.h"
#include "system/codepage.h"
#include "system/codepage_posix.h"
#include "text/text.h"
#include "text/utf8_lead.h"

namespace cr {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// Decoded here rather than by iconv: windows-1252 for its C1 holes, UTF-8
// for speed (it is what nearly every re-decoded page declares).
constexpr char kWindows1252[] = "windows-1252";
constexpr char kUtf8[] = "UTF-8";

// A decoder and the labels, separated by spaces, that name it.
struct Labels {
  const char* decoder;  // an iconv name, or kUtf8 / kWindows1252
  std::string_view labels;
};

// Browser labels (plus the names the stream's own documentation uses, such
// as "unicode" for UTF-16LE, and cp936) and the decoders that read them.
constexpr Labels kLabels[] = {
    {kUtf8,
     "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 "
     "x-unicode20utf8"},
    {"GB18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 "
     "gbk iso-ir-58 x-gbk gb18030 cp936 ms936 windows-936"},
    {"BIG5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5 cp950"},
    {"CP932",
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis "
     "windows-31j x-sjis cp932"},
    {"EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"CP949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean "
     "ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949 "
     "cp949"},
    {kWindows1252,
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 "
     "iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
     "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 "
     "iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3",
     "csisolatin3 iso-8859-3 iso8859-3 iso88593 iso_8859-3 l3 "
     "latin3"},
    {"ISO-8859-4",
     "csisolatin4 iso-8859-4 iso8859-4 iso88594 iso_8859-4 l4 "
     "latin4"},
    {"ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso8859-5 iso88595 "
     "iso_8859-5"},
    {"ISO-8859-6", "arabic asmo-708 iso-8859-6 iso8859-6 iso88596 iso_8859-6"},
    {"ISO-8859-7", "greek greek8 iso-8859-7 iso8859-7 iso88597 iso_8859-7"},
    {"ISO-8859-8",
     "hebrew iso-8859-8 iso-8859-8-i iso8859-8 iso88598 "
     "iso_8859-8 logical visual"},
    {"ISO-8859-10", "csisolatin6 iso-8859-10 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15",
     "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 "
     "l9"},
    {"ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "koi8-ru koi8-u"},
    {"MACINTOSH", "csmacintosh mac macintosh x-mac-roman"},
    {"MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian"},
    {"WINDOWS-874",
     "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 "
     "windows-874"},
    {"CP1250", "cp1250 windows-1250 x-cp1250"},
    {"CP1251", "cp1251 windows-1251 x-cp1251"},
    {"CP1253", "cp1253 windows-1253 x-cp1253"},
    {"CP1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 "
     "iso88599 iso_8859-9 l5 latin5 windows-1254 x-cp1254"},
    {"CP1255", "cp1255 windows-1255 x-cp1255"},
    {"CP1256", "cp1256 windows-1256 x-cp1256"},
    {"CP1257", "cp1257 windows-1257 x-cp1257"},
    {"CP1258", "cp1258 windows-1258 x-cp1258"},
    {"UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE",
     "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 "
     "utf-16le"},
};

bool IsAsciiSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

// The decoder name for a declared label, or nullptr when it is unknown.
const char* DecoderFor(std::u16string_view label) {
  while (!label.empty() && IsAsciiSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsAsciiSpace(label.back())) label.remove_suffix(1);
  if (label.empty() || label.size() > 40) return nullptr;
  std::string lower;
  for (char16_t c : label) {
    if (c >= 0x80) return nullptr;
    char a = static_cast<char>(c);
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    lower.push_back(a);
  }
  for (const Labels& entry : kLabels) {
    std::string_view rest = entry.labels;
    while (!rest.empty()) {
      const size_t space = rest.find(' ');
      if (rest.substr(0, space) == lower) return entry.decoder;
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  return nullptr;
}

std::u16string DecodeWindows1252(std::string_view bytes) {
  // 0x80..0x9F; the five holes keep their C1 code points, as browsers do.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    out[i] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
  }
  return out;
}

// UTF-8 with the browsers' error rule: each maximal invalid subsequence
// gives one U+FFFD.
std::u16string DecodeUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // Sized by a counting pass rather than at one unit per byte: the string
  // is zero-filled when it is sized, and a Chinese page needs a third of
  // that. The count is exact for valid text; only stray continuation bytes
  // can need more, hence the room checks. A continuation byte is 10xxxxxx,
  // a four-byte lead 11110xxx (or above).
  size_t continuations = 0, fourByteLeads = 0;
  for (size_t k = 0; k < n; ++k) {
    continuations += (s[k] & 0xC0) == 0x80;
    fourByteLeads += s[k] >= 0xF0;
  }
  const size_t units = n - continuations + fourByteLeads;
  std::u16string out(units + 8, u'\0');
  char16_t* o = out.data();
  size_t i = 0;
  // Never more than one unit per remaining byte, plus what is asked.
  auto room = [&](size_t wanted) {
    if (static_cast<size_t>(out.data() + out.size() - o) >= wanted) return;
    const size_t used = static_cast<size_t>(o - out.data());
    out.resize(used + (n - i) + wanted);
    o = out.data() + used;
  };
  while (i < n) {
    room(8);
    const unsigned char b = s[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    // The common case of Chinese text: a well-formed three-byte sequence.
    if ((b & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      const uint32_t c =
          ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        *o++ = static_cast<char16_t>(c);
        i += 3;
        continue;
      }
    }
    // Anything else, including a bad subsequence: the bytes it covers give
    // one U+FFFD and the byte that broke it starts the next one.
    const text_internal::Utf8Sequence seq = text_internal::DecodeUtf8Sequence(s + i, n - i);
    i += static_cast<size_t>(seq.length);
    uint32_t cp = seq.codePoint;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::u16string DecodeCodePage(std::string_view bytes, unsigned codePage) {
  if (bytes.empty() || bytes.size() > INT32_MAX / 4) return std::u16string();
  const int length = static_cast<int>(bytes.size());
  const int needed =
      MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return std::u16string();
  std::u16string out(static_cast<size_t>(needed), u'\0');
  const int written = MultiByteToWideChar(codePage, 0, bytes.data(), length,
                                          out.data(), needed);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

// iconv into UTF-16LE, straight into the result. No supported source needs
// more than one UTF-16 unit per input byte, so one allocation normally
// suffices; the buffer still grows if a converter ever disagrees.
bool DecodeIconv(const char* from, std::string_view bytes,
                 std::u16string* out) {
  iconv_t cd = iconv_open("UTF-16LE", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->assign(bytes.size() + 8, u'\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = 0;  // units written
  auto run = [&](char** src, size_t* srcLeft) {
    char* dst = reinterpret_cast<char*>(out->data() + used);
    size_t dstLeft = (out->size() - used) * 2;
    const size_t r = iconv(cd, src, srcLeft, &dst, &dstLeft);
    const int error = errno;
    used = out->size() - dstLeft / 2;
    return r == static_cast<size_t>(-1) ? error : 0;
  };
  auto room = [&](size_t units) {
    if (out->size() - used < units) out->resize(out->size() * 2 + units);
  };
  while (inLeft > 0) {
    const int error = run(&in, &inLeft);
    if (error == 0) break;
    if (error == E2BIG) {
      room(inLeft + 8);
    } else if (error == EILSEQ) {
      room(1);
      (*out)[used++] = kReplacement;
      ++in;
      --inLeft;
    } else {  // EINVAL: the input ends inside a sequence
      room(1);
      (*out)[used++] = kReplacement;
      inLeft = 0;
    }
  }
  // Ends a stateful encoding's shift state.
  room(8);
  run(nullptr, nullptr);
  iconv_close(cd);
  out->resize(used);
  if constexpr (std::endian::native == std::endian::big) {
    for (char16_t& c : *out) c = static_cast<char16_t>((c >> 8) | (c << 8));
  }
  return true;
}

}  // namespace

std::u16string DecodeText(std::u16string_view charset, std::string_view bytes,
                          bool atStart, unsigned codePage) {
  const char* decoder = DecoderFor(charset);
  std::u16string out;
  if (decoder == nullptr) {
    out = DecodeCodePage(bytes, codePage);
  } else if (decoder == kWindows1252) {
    out = DecodeWindows1252(bytes);
  } else if (decoder == kUtf8) {
    out = DecodeUtf8(bytes);
  } else if (!DecodeIconv(decoder, bytes, &out)) {
    out = DecodeCodePage(bytes, codePage);
  }
  const bool unicode =
      decoder != nullptr && std::strncmp(decoder, "UTF", 3) == 0;
  if (atStart && unicode && !out.empty() && out[0] == 0xFEFF) out.erase(0, 1);
  return out;
}

}  // namespace cr

namespace cr {

namespace {

// Whether DecodeTextAsAnsi goes from UTF-8 straight to code page 936. The
// conversion of an automation string refuses lengths beyond a quarter of
// the int range; the straight path keeps to the same bound.
bool Utf8Straight(std::u16string_view charset, size_t size, unsigned codePage) {
  constexpr size_t kMaxStraight = INT32_MAX / 4;
  return codePage == kCodePageGbk && DecoderFor(charset) == kUtf8 && size <= kMaxStraight;
}

}  // namespace

Text DecodeTextAsAnsi(std::u16string_view charset, std::string&& bytes, bool atStart,
                      unsigned codePage) {
  if (Utf8Straight(charset, bytes.size(), codePage)) {
    return text_internal::AdoptBytes(Utf8ToGbk(std::move(bytes), atStart));
  }
  return DecodeTextAsAnsi(charset, std::string_view(bytes), atStart, codePage);
}

Text DecodeTextAsAnsi(std::u16string_view charset, std::string_view bytes, bool atStart,
                      unsigned codePage) {
  if (Utf8Straight(charset, bytes.size(), codePage)) {
    // The conversion ends at a NUL and writes none, so its result is not
    // scanned for one again.
    return text_internal::AdoptBytes(Utf8ToGbk(bytes, atStart));
  }
  return AutomationStringToText(DecodeText(charset, bytes, atStart, codePage), codePage);
}

}  // namespace cr
