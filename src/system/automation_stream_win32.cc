// Our own "Adodb.Stream" for Windows machines whose system class is missing
// or unusable: a byte buffer with a position that can be read back as text
// in a named character set, decoded by the system's code-page tables.
//
// It follows the system class where the program depends on it: Type and
// Charset can change only at position 0, Write needs an open binary stream,
// ReadText an open text stream, and ReadText drops a byte-order mark that
// matches the character set. Anything else (an unknown character set, a
// member used in the wrong state) fails like a raised error: the call gives
// the empty value.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "system/automation_internal.h"
#include "system/automation_win32.h"
#include "system/codepage.h"

namespace cr {

namespace {

// Script-style calls reach an in-memory byte stream through one name dispatcher, which sends each
// to a property setter, a getter or a method. All handlers share the buffer, the position in it,
// the type and the character set name. A name is stored as given and looked up in the table only
// when text is read or written, so an unknown one fails there and not when it is set. To read
// bytes back as text, a caller opens the stream, writes in binary, sets Position to 0, then
// changes Type and Charset, and calls ReadText.
struct CharsetName {
  std::string_view name;
  unsigned codePage;
};

// Names are matched ignoring ASCII case, so one spelling of each is enough. No entry may use code
// page 0, which CodePageForCharset returns for an unknown name.
constexpr CharsetName kCharsets[] = {
    {"utf-8", 65001}, {"utf8", 65001}, {"unicode-1-1-utf-8", 65001},
    {"unicode", 1200}, {"utf-16", 1200}, {"utf-16le", 1200},
    {"unicodefffe", 1201}, {"utf-16be", 1201},
    {"gbk", 936}, {"gb2312", 936}, {"cp936", 936}, {"x-gbk", 936},
    {"gb_2312-80", 936}, {"csgb2312", 936}, {"chinese", 936}, {"euc-cn", 936},
    {"gb18030", 54936},
    {"big5", 950}, {"cn-big5", 950}, {"x-x-big5", 950}, {"csbig5", 950},
    {"big5-hkscs", 950},
    {"shift_jis", 932}, {"shift-jis", 932}, {"sjis", 932}, {"x-sjis", 932},
    {"ms_kanji", 932}, {"csshiftjis", 932}, {"windows-31j", 932},
    {"euc-jp", 20932}, {"x-euc-jp", 20932}, {"iso-2022-jp", 50220},
    {"euc-kr", 949}, {"ks_c_5601-1987", 949}, {"ks_c_5601", 949},
    {"korean", 949}, {"csksc56011987", 949},
    {"us-ascii", 20127}, {"ascii", 20127},
    {"iso-8859-1", 28591}, {"latin1", 28591}, {"iso_8859-1", 28591},
    {"iso-8859-2", 28592}, {"iso-8859-3", 28593}, {"iso-8859-4", 28594},
    {"iso-8859-5", 28595}, {"iso-8859-6", 28596}, {"iso-8859-7", 28597},
    {"iso-8859-8", 28598}, {"iso-8859-9", 28599}, {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"windows-874", 874}, {"tis-620", 874},
    {"koi8-r", 20866}, {"koi8-u", 21866}, {"utf-7", 65000},
};

constexpr int kTypeBinary = 1;
constexpr int kTypeText = 2;
constexpr int kReadAll = -1;

// Decodes `bytes` in `codePage` to UTF-16; false when the system cannot.
bool Decode(unsigned codePage, std::string_view bytes, std::u16string* out) {
  out->clear();
  if (bytes.empty()) return true;
  // The system conversion functions do not handle UTF-16 as a code page, so 1200 (little-endian)
  // and 1201 (big-endian) are assembled by hand.
  if (codePage == 1200 || codePage == 1201) {
    const bool big = codePage == 1201;
    // Stops before a lone trailing byte, which is dropped. The bytes 2D 4E give U+4E2D in 1200,
    // and 4E 2D gives the same in 1201.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const unsigned a = static_cast<unsigned char>(bytes[i]);
      const unsigned b = static_cast<unsigned char>(bytes[i + 1]);
      out->push_back(static_cast<char16_t>(big ? (a << 8 | b) : (b << 8 | a)));
    }
    return true;
  }
  const int length = static_cast<int>(bytes.size());
  // The first call only measures and the second fills the buffer. Flags stay 0 because some pages
  // in the table, such as 50220 and 65000, reject others.
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), u'\0');
  return MultiByteToWideChar(codePage, 0, bytes.data(), length, out->data(), n) > 0;
}

bool Encode(unsigned codePage, std::u16string_view wide, std::string* out) {
  out->clear();
  if (wide.empty()) return true;
  if (codePage == 1200 || codePage == 1201) {
    for (char16_t c : wide) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      out->push_back(codePage == 1201 ? hi : lo);
      out->push_back(codePage == 1201 ? lo : hi);
    }
    return true;
  }
  const int length = static_cast<int>(wide.size());
  // The last two arguments must be null for UTF-8 and UTF-7, or the call fails.
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), '\0');
  return WideCharToMultiByte(codePage, 0, wide.data(), length, out->data(), n,
                             nullptr, nullptr) > 0;
}

// The marks can be plain literals because none contains a zero byte, which would cut the view
// short. An empty view means the page has no mark.
std::string_view ByteOrderMark(unsigned codePage) {
  switch (codePage) {
    case 65001: return "\xEF\xBB\xBF";
    case 1200: return "\xFF\xFE";
    case 1201: return "\xFE\xFF";
    default: return {};
  }
}

class BuiltinStream final : public ComInstance {
 public:
  bool Invoke(std::string_view name, InvokeKind kind,
              const std::vector<VariantValue>& args,
              VariantValue* result) override {
    auto is = [&](std::string_view n) { return EqualsIgnoringAsciiCase(name, n); };
    // A call with one argument on a writable property counts as a write. IsProperty keeps methods
    // out of this, so Read with a count of 10 still reaches Read.
    const bool put = kind == InvokeKind::kPut ||
                     (kind == InvokeKind::kCall && args.size() == 1 &&
                      IsProperty(name));
    if (put) {
      if (args.empty()) return false;
      const VariantValue& value = args.back();
      if (is("Type")) return PutType(value);
      if (is("Mode")) return VariantToInt(value, &mode_);
      if (is("Position")) return PutPosition(value);
      if (is("Charset")) return PutCharset(value);
      // Only a real write gets this far with an unmatched name: writing Size or a method fails
      // instead of falling through to the reads below.
      if (kind == InvokeKind::kPut) return false;
    }
    if (is("Type")) { *result = VariantValue(type_); return true; }
    if (is("Mode")) { *result = VariantValue(mode_); return true; }
    if (is("Position")) { *result = VariantValue(static_cast<int>(position_)); return true; }
    if (is("Size")) { *result = VariantValue(static_cast<int>(bytes_.size())); return true; }
    if (is("State")) { *result = VariantValue(open_ ? 1 : 0); return true; }
    if (is("Charset")) { *result = VariantValue(charset_); return true; }
    if (is("Open")) return Open();
    if (is("Close")) return Close();
    if (is("Write")) return Write(args);
    if (is("WriteText")) return WriteText(args);
    if (is("Read")) return Read(args, result);
    if (is("ReadText")) return ReadText(args, result);
    return false;
  }

 private:
  static bool IsProperty(std::string_view name) {
    for (std::string_view p : {"Type", "Mode", "Position", "Charset"}) {
      if (EqualsIgnoringAsciiCase(name, p)) return true;
    }
    return false;
  }

  bool PutType(const VariantValue& value) {
    int type = 0;
    if (!VariantToInt(value, &type)) return false;
    if (type != kTypeBinary && type != kTypeText) return false;
    // An open stream may hold bytes here; only the position matters, so rewinding to 0 is enough
    // to switch from binary to text.
    if (open_ && position_ != 0) return false;
    type_ = type;
    return true;
  }

  bool PutPosition(const VariantValue& value) {
    int position = 0;
    if (!open_ || !VariantToInt(value, &position)) return false;
    // The end itself is allowed. Keeping position_ at or below the size is what lets the
    // subtractions in PutBytes and Read stay free of unsigned wraparound.
    if (position < 0 || static_cast<size_t>(position) > bytes_.size()) return false;
    position_ = static_cast<size_t>(position);
    return true;
  }

  bool PutCharset(const VariantValue& value) {
    std::u16string name;
    if (!VariantToString(value, &name)) return false;
    if (open_ && position_ != 0) return false;
    charset_ = name;
    return true;
  }

  unsigned CodePage() const {
    std::string ascii;
    for (char16_t c : charset_) {
      // Without this check the cast would keep only the low byte, and U+0167 followed by "bk"
      // would pass for "gbk".
      if (c >= 0x80) return 0;
      ascii.push_back(static_cast<char>(c));
    }
    return CodePageForCharset(ascii);
  }

  bool Open() {
    if (open_) return false;
    open_ = true;
    // Type, Mode and Charset keep their values across Open and Close; only the bytes and the
    // position are reset.
    bytes_.clear();
    position_ = 0;
    return true;
  }

  bool Close() {
    if (!open_) return false;
    open_ = false;
    bytes_.clear();
    position_ = 0;
    return true;
  }

  void PutBytes(std::string_view data) {
    // Overwrites what lies after the position and grows the buffer for the rest. With 10 bytes and
    // position 8, writing 5 replaces 2, leaving 13 bytes and position 13.
    bytes_.replace(position_, std::min(data.size(), bytes_.size() - position_), data);
    position_ += data.size();
  }

  bool Write(const std::vector<VariantValue>& args) {
    if (!open_ || type_ != kTypeBinary || args.size() != 1) return false;
    const auto* data = std::get_if<ByteSet>(&args[0].value);
    if (data == nullptr) return false;
    PutBytes(data->view());
    return true;
  }

  bool WriteText(const std::vector<VariantValue>& args) {
    if (!open_ || type_ != kTypeText || args.empty()) return false;
    std::u16string wide;
    if (!VariantToString(args[0], &wide)) return false;
    const unsigned cp = CodePage();
    std::string data;
    if (cp == 0 || !Encode(cp, wide, &data)) return false;
    // The mark goes in only with the first text of an empty stream, so later writes do not put one
    // in the middle.
    if (position_ == 0 && bytes_.empty()) data.insert(0, ByteOrderMark(cp));
    PutBytes(data);
    return true;
  }

  bool Read(const std::vector<VariantValue>& args, VariantValue* result) {
    if (!open_ || type_ != kTypeBinary) return false;
    int count = kReadAll;
    if (!args.empty() && !VariantToInt(args[0], &count)) return false;
    size_t n = bytes_.size() - position_;
    // Any negative count reads to the end; a count past the end is cut to what is left.
    if (count >= 0) n = std::min(n, static_cast<size_t>(count));
    *result = VariantValue(ByteSet(bytes_.substr(position_, n)));
    position_ += n;
    return true;
  }

  bool ReadText(const std::vector<VariantValue>& args, VariantValue* result) {
    if (!open_ || type_ != kTypeText) return false;
    int count = kReadAll;
    if (!args.empty() && !VariantToInt(args[0], &count)) return false;
    const unsigned cp = CodePage();
    if (cp == 0) return false;
    std::string_view rest(bytes_);
    rest.remove_prefix(position_);
    const std::string_view bom = ByteOrderMark(cp);
    // A mark is skipped only at the start of the stream; later in the data the same bytes are
    // text.
    if (position_ == 0 && !bom.empty() && rest.substr(0, bom.size()) == bom) {
      rest.remove_prefix(bom.size());
    }
    std::u16string wide;
    if (!Decode(cp, rest, &wide)) return false;
    // The count is in UTF-16 units, not bytes. A count that covers the whole text takes the other
    // branch and moves to the end.
    if (count >= 0 && static_cast<size_t>(count) < wide.size()) {
      // Position moves by the bytes that the characters handed out took.
      wide.resize(static_cast<size_t>(count));
      std::string used;
      Encode(cp, wide, &used);
      // Size minus rest is where the text began, after any mark. For the UTF-8 bytes EF BB BF 61
      // C3 A9 62 and a count of 2, that is 7 - 4 + 3 = 6, so the next read starts at 62.
      position_ = bytes_.size() - rest.size() + used.size();
    } else {
      position_ = bytes_.size();
    }
    *result = VariantValue(std::move(wide));
    return true;
  }

  int type_ = kTypeBinary;
  // Stored and given back only; no other method here consults it.
  int mode_ = 0;
  bool open_ = false;
  std::string bytes_;
  size_t position_ = 0;
  // Matches "unicode" in the table, so text is UTF-16 little-endian until Charset is set.
  std::u16string charset_ = u"Unicode";
};

}  // namespace

unsigned CodePageForCharset(std::string_view charset) {
  for (const CharsetName& c : kCharsets) {
    if (EqualsIgnoringAsciiCase(c.name, charset)) return c.codePage;
  }
  return 0;
}

std::shared_ptr<ComInstance> NewBuiltinStream() {
  return std::make_shared<BuiltinStream>();
}

}  // namespace cr
