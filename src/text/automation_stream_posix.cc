// "Adodb.Stream" for the POSIX build: an in-memory stream of bytes that is
// written in binary mode and read back as text in a named character set,
// with iconv doing the decoding.
//
// Character-set names are taken the way a browser takes the names pages
// declare: ASCII case ignored, surrounding white space trimmed, and the
// usual aliases folded (gb2312 reads as GBK's superset GB18030, iso-8859-1
// and us-ascii as windows-1252, shift_jis as windows-31j, euc-kr as
// windows-949, big5 as big5-hkscs). Decoding never stops at a bad byte: each
// invalid or truncated sequence gives U+FFFD and the rest is still read. A
// byte-order mark at the start of a Unicode text is dropped.
//
// A name the stream does not know is kept (the write succeeds, as the page
// said it), and the bytes are then read in ActiveCodePage, the program's own
// code page, so such a page comes back the way the fetch had it.
#include <errno.h>
#include <iconv.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/automation_posix.h"
#include "text/codepage.h"

namespace cr {

namespace {

constexpr int kTypeBinary = 1;
constexpr int kTypeText = 2;
constexpr char16_t kReplacement = 0xFFFD;
// Decoded here rather than by iconv: windows-1252 for its C1 holes, UTF-8
// for speed (it is what nearly every re-decoded page declares).
constexpr char kWindows1252[] = "windows-1252";
constexpr char kUtf8[] = "UTF-8";

struct Label {
  std::string_view label;
  const char* iconvName;
};

// Browser labels (plus the names the stream's own documentation uses, such
// as "unicode" for UTF-16LE and cp936) and the iconv names that decode them.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", kUtf8}, {"unicode11utf8", kUtf8},
    {"unicode20utf8", kUtf8}, {"utf-8", kUtf8}, {"utf8", kUtf8},
    {"x-unicode20utf8", kUtf8},
    {"chinese", "GB18030"}, {"csgb2312", "GB18030"},
    {"csiso58gb231280", "GB18030"}, {"gb2312", "GB18030"},
    {"gb_2312", "GB18030"}, {"gb_2312-80", "GB18030"}, {"gbk", "GB18030"},
    {"iso-ir-58", "GB18030"}, {"x-gbk", "GB18030"}, {"gb18030", "GB18030"},
    {"cp936", "GB18030"}, {"ms936", "GB18030"}, {"windows-936", "GB18030"},
    {"big5", "BIG5-HKSCS"}, {"big5-hkscs", "BIG5-HKSCS"},
    {"cn-big5", "BIG5-HKSCS"}, {"csbig5", "BIG5-HKSCS"},
    {"x-x-big5", "BIG5-HKSCS"}, {"cp950", "BIG5-HKSCS"},
    {"csshiftjis", "CP932"}, {"ms932", "CP932"}, {"ms_kanji", "CP932"},
    {"shift-jis", "CP932"}, {"shift_jis", "CP932"}, {"sjis", "CP932"},
    {"windows-31j", "CP932"}, {"x-sjis", "CP932"}, {"cp932", "CP932"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"cseuckr", "CP949"}, {"csksc56011987", "CP949"}, {"euc-kr", "CP949"},
    {"iso-ir-149", "CP949"}, {"korean", "CP949"},
    {"ks_c_5601-1987", "CP949"}, {"ks_c_5601-1989", "CP949"},
    {"ksc5601", "CP949"}, {"ksc_5601", "CP949"}, {"windows-949", "CP949"},
    {"cp949", "CP949"},
    {"ansi_x3.4-1968", kWindows1252}, {"ascii", kWindows1252},
    {"cp1252", kWindows1252}, {"cp819", kWindows1252},
    {"csisolatin1", kWindows1252}, {"ibm819", kWindows1252},
    {"iso-8859-1", kWindows1252}, {"iso-ir-100", kWindows1252},
    {"iso8859-1", kWindows1252}, {"iso88591", kWindows1252},
    {"iso_8859-1", kWindows1252}, {"iso_8859-1:1987", kWindows1252},
    {"l1", kWindows1252}, {"latin1", kWindows1252},
    {"us-ascii", kWindows1252}, {"windows-1252", kWindows1252},
    {"x-cp1252", kWindows1252},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"}, {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"}, {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"}, {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"}, {"iso_8859-5", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"}, {"iso_8859-6", "ISO-8859-6"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"}, {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"}, {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"logical", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"}, {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "MACINTOSH"}, {"mac", "MACINTOSH"},
    {"macintosh", "MACINTOSH"}, {"x-mac-roman", "MACINTOSH"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"x-mac-ukrainian", "MAC-CYRILLIC"},
    {"dos-874", "WINDOWS-874"}, {"iso-8859-11", "WINDOWS-874"},
    {"iso8859-11", "WINDOWS-874"}, {"iso885911", "WINDOWS-874"},
    {"tis-620", "WINDOWS-874"}, {"windows-874", "WINDOWS-874"},
    {"cp1250", "CP1250"}, {"windows-1250", "CP1250"},
    {"x-cp1250", "CP1250"},
    {"cp1251", "CP1251"}, {"windows-1251", "CP1251"},
    {"x-cp1251", "CP1251"},
    {"cp1253", "CP1253"}, {"windows-1253", "CP1253"},
    {"x-cp1253", "CP1253"},
    {"cp1254", "CP1254"}, {"csisolatin5", "CP1254"},
    {"iso-8859-9", "CP1254"}, {"iso-ir-148", "CP1254"},
    {"iso8859-9", "CP1254"}, {"iso88599", "CP1254"},
    {"iso_8859-9", "CP1254"}, {"l5", "CP1254"}, {"latin5", "CP1254"},
    {"windows-1254", "CP1254"}, {"x-cp1254", "CP1254"},
    {"cp1255", "CP1255"}, {"windows-1255", "CP1255"},
    {"x-cp1255", "CP1255"},
    {"cp1256", "CP1256"}, {"windows-1256", "CP1256"},
    {"x-cp1256", "CP1256"},
    {"cp1257", "CP1257"}, {"windows-1257", "CP1257"},
    {"x-cp1257", "CP1257"},
    {"cp1258", "CP1258"}, {"windows-1258", "CP1258"},
    {"x-cp1258", "CP1258"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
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
  for (const Label& l : kLabels) {
    if (l.label == lower) return l.iconvName;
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

// The sum of the eight byte lanes of `v`: pairs into 16-bit lanes first,
// which then hold at most 510 and add up without overflow.
uint64_t SumLanes(uint64_t v) {
  constexpr uint64_t kEven = 0x00FF00FF00FF00FFULL;
  v = (v & kEven) + ((v >> 8) & kEven);
  return (v * 0x0001000100010001ULL) >> 48;
}

// UTF-8 with the browsers' error rule: each maximal invalid subsequence
// gives one U+FFFD. Runs of ASCII are copied eight bytes at a time.
std::u16string DecodeUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // Sized by a counting pass rather than at one unit per byte: the string
  // is zero-filled when it is sized, and a Chinese page needs a third of
  // that. The count is exact for valid text; only stray continuation bytes
  // can need more, hence the room checks.
  // Eight bytes at a time: a continuation byte is 10xxxxxx, a four-byte
  // lead 11110xxx (or above); the shifted copies line each byte's lower
  // bits up under its top bit.
  // The per-byte flags are summed bytewise in blocks of 255 words, so no
  // byte lane overflows, and folded once per block.
  constexpr uint64_t kTop = 0x8080808080808080ULL;
  size_t continuations = 0, fourByteLeads = 0;
  size_t k = 0;
  while (k + 8 <= n) {
    uint64_t c = 0, f = 0;
    for (int block = 0; block < 255 && k + 8 <= n; ++block, k += 8) {
      uint64_t w;
      std::memcpy(&w, s + k, 8);
      c += (w & ~(w << 1) & kTop) >> 7;
      f += (w & (w << 1) & (w << 2) & (w << 3) & kTop) >> 7;
    }
    continuations += SumLanes(c);
    fourByteLeads += SumLanes(f);
  }
  for (; k < n; ++k) {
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
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      for (int k = 0; k < 8; ++k) *o++ = s[i + k];
      i += 8;
      room(8);
    }
    if (i >= n) break;
    const unsigned char b = s[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    // The common case of Chinese text: a well-formed three-byte sequence.
    if ((b & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      const uint32_t c = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) |
                         (s[i + 2] & 0x3Fu);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        *o++ = static_cast<char16_t>(c);
        i += 3;
        continue;
      }
    }
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      *o++ = kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n || s[j] < lower || s[j] > upper) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
      lower = 0x80;
      upper = 0xBF;
    }
    if (!ok) {
      // The bytes read so far form the bad subsequence; the byte that broke
      // it starts the next one.
      *o++ = kReplacement;
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
    i = j;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::u16string DecodeActiveCodePage(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT32_MAX / 4) return std::u16string();
  const unsigned codePage = static_cast<unsigned>(ActiveCodePage);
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

std::u16string DecodeText(std::u16string_view charset, std::string_view bytes,
                          bool atStart) {
  const char* decoder = DecoderFor(charset);
  std::u16string out;
  if (decoder == nullptr) {
    out = DecodeActiveCodePage(bytes);
  } else if (decoder == kWindows1252) {
    out = DecodeWindows1252(bytes);
  } else if (decoder == kUtf8) {
    out = DecodeUtf8(bytes);
  } else if (!DecodeIconv(decoder, bytes, &out)) {
    out = DecodeActiveCodePage(bytes);
  }
  const bool unicode = decoder != nullptr && std::strncmp(decoder, "UTF", 3) == 0;
  if (atStart && unicode && !out.empty() && out[0] == 0xFEFF) out.erase(0, 1);
  return out;
}

class StreamObject : public BuiltinObject {
 protected:
  enum {
    kType,
    kMode,
    kPosition,
    kCharset,
    kSize,
    kEos,
    kState,
    kOpen,
    kWrite,
    kRead,
    kReadText,
    kClose
  };
  std::span<const MemberInfo> Members() const override {
    static constexpr MemberInfo kMembers[] = {
        {"Type", kType, true, true, false},
        {"Mode", kMode, true, true, false},
        {"Position", kPosition, true, true, false},
        {"Charset", kCharset, true, true, false},
        {"Size", kSize, true, false, false},
        {"EOS", kEos, true, false, false},
        {"State", kState, true, false, false},
        {"Open", kOpen, false, false, true},
        {"Write", kWrite, false, false, true},
        {"Read", kRead, false, false, true},
        {"ReadText", kReadText, false, false, true},
        {"Close", kClose, false, false, true},
    };
    return kMembers;
  }

  bool Get(int id, const Args& args, VariantValue* result) override {
    if (!args.empty()) return false;
    switch (id) {
      case kType:
        *result = type_;
        return true;
      case kMode:
        *result = mode_;
        return true;
      case kCharset:
        *result = charset_;
        return true;
      case kState:
        *result = open_ ? 1 : 0;
        return true;
    }
    if (!open_) return false;
    switch (id) {
      case kPosition:
        *result = static_cast<double>(position_);
        return true;
      case kSize:
        *result = static_cast<double>(data_.size());
        return true;
      case kEos:
        *result = position_ >= data_.size();
        return true;
    }
    return false;
  }

  bool Put(int id, const Args& index, const VariantValue& value) override {
    if (!index.empty()) return false;
    if (id == kCharset) {
      std::u16string name;
      if (!VariantToString(value, &name)) return false;
      charset_ = std::move(name);
      return true;
    }
    double number = 0;
    if (!VariantToDouble(value, &number)) return false;
    switch (id) {
      case kType:
        // The type only changes at the start of the stream.
        if ((number != kTypeBinary && number != kTypeText) ||
            (open_ && position_ != 0)) {
          return false;
        }
        type_ = static_cast<int>(number);
        return true;
      case kMode:
        if (open_ || number < 0 || number > 0x3FFFFF) return false;
        mode_ = static_cast<int>(number);
        return true;
      case kPosition:
        if (!open_ || number < 0 || number > static_cast<double>(data_.size()) ||
            number != static_cast<double>(static_cast<size_t>(number))) {
          return false;
        }
        position_ = static_cast<size_t>(number);
        return true;
    }
    return false;
  }

  bool Call(int id, const Args& args, VariantValue* result) override {
    switch (id) {
      case kOpen:
        // Only an empty stream can be opened here: a source (a file or a
        // URL) is not something this stream reads.
        if (open_ || args.size() > 5) return false;
        if (!args.empty() && !args[0].IsEmpty()) return false;
        open_ = true;
        data_.clear();
        position_ = 0;
        return true;
      case kClose:
        if (!open_ || !args.empty()) return false;
        open_ = false;
        data_.clear();
        data_.shrink_to_fit();
        position_ = 0;
        return true;
      case kWrite: {
        if (!open_ || type_ != kTypeBinary || args.size() != 1) return false;
        const ByteSet* bytes = std::get_if<ByteSet>(&args[0].value);
        if (bytes == nullptr) return false;
        data_.replace(position_, std::min(bytes->size(), data_.size() - position_),
                      bytes->view());
        position_ += bytes->size();
        return true;
      }
      case kRead: {
        if (!open_ || type_ != kTypeBinary || args.size() > 1) return false;
        size_t n = data_.size() - position_;
        if (args.size() == 1) {
          int wanted = -1;
          if (!VariantToInt(args[0], &wanted) || wanted < -1) return false;
          if (wanted >= 0) n = std::min(n, static_cast<size_t>(wanted));
        }
        *result = ByteSet(data_.substr(position_, n));
        position_ += n;
        return true;
      }
      case kReadText: {
        // Whole texts only: no argument, or -1 (read all).
        if (!open_ || type_ != kTypeText || args.size() > 1) return false;
        if (args.size() == 1) {
          int wanted = 0;
          if (!VariantToInt(args[0], &wanted) || wanted != -1) return false;
        }
        const std::string_view rest =
            std::string_view(data_).substr(position_);
        *result = DecodeText(charset_, rest, position_ == 0);
        position_ = data_.size();
        return true;
      }
    }
    return false;
  }

 private:
  int type_ = kTypeText;
  int mode_ = 0;
  std::u16string charset_ = u"Unicode";
  bool open_ = false;
  std::string data_;
  size_t position_ = 0;
};

}  // namespace

std::shared_ptr<ComInstance> NewStreamObject() {
  return std::make_shared<StreamObject>();
}

}  // namespace cr
