// A recursive-descent JSON reader with a nesting limit.
#include "form/json_reader.h"

#include <cmath>
#include <cstdlib>

namespace cr {

namespace {

// Turns JSON text into a tree of JsonValue and looks up members in it. ParseJson hands the text to
// a Parser, whose Value picks a reader by the first character; Object and Array call Value again
// one level deeper. The readers share the cursor pos_, which only moves forward, and a false from
// one of them ends the whole parse. The outermost value has depth 0, so this limit admits 65
// levels.
constexpr int kDeepest = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Blanks may follow the value, but other text makes the whole document invalid, even though a
  // value was read.
  bool Document(JsonValue* out) {
    if (!Value(out, 0)) return false;
    SkipBlanks();
    if (pos_ != text_.size()) return Fail("text after the document");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Returns false so that callers can write "return Fail(...)". The first message is kept. The
  // offset is where reading stopped, which in String and Hex4 is already past the offending byte,
  // since they advance before they check.
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what + " at byte " + std::to_string(pos_);
    return false;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    // substr shortens itself at the end of the text, so a cut-off word such as "tru" simply
    // compares unequal. What follows the word is left to the caller: in "truex" the x is refused
    // as text after the document.
    if (text_.substr(pos_, word.size()) != word) return Fail("unexpected character");
    pos_ += word.size();
    return true;
  }

  // Expects a freshly constructed `out`: the branch for false leaves `boolean` at its default, and
  // strings, items and members are appended to what is there.
  bool Value(JsonValue* out, int depth) {
    if (depth > kDeepest) return Fail("nested too deeply");
    SkipBlanks();
    if (pos_ >= text_.size()) return Fail("unexpected end");
    const char c = text_[pos_];
    switch (c) {
      case '{': return Object(out, depth);
      case '[': return Array(out, depth);
      case '"':
        out->type = JsonValue::Type::kString;
        return String(&out->string);
      case 't':
        out->type = JsonValue::Type::kBool;
        out->boolean = true;
        return Literal("true");
      case 'f':
        out->type = JsonValue::Type::kBool;
        return Literal("false");
      case 'n':
        out->type = JsonValue::Type::kNull;
        return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
        return Fail("unexpected character");
    }
  }

  // Entered with pos_ on the opening brace. Duplicate keys are all stored, in text order.
  bool Object(JsonValue* out, int depth) {
    out->type = JsonValue::Type::kObject;
    ++pos_;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipBlanks();
      // Also reached after a comma, so a trailing comma as in {"a":1,} is refused here.
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a key");
      std::string key;
      if (!String(&key)) return false;
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      JsonValue value;
      if (!Value(&value, depth + 1)) return false;
      out->members.push_back(JsonMember{std::move(key), std::move(value)});
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool Array(JsonValue* out, int depth) {
    out->type = JsonValue::Type::kArray;
    ++pos_;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      JsonValue value;
      // After a comma a value must follow: in [1,] Value meets the closing bracket and fails.
      if (!Value(&value, depth + 1)) return false;
      out->items.push_back(std::move(value));
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  bool Hex4(unsigned* out) {
    // Checked once up front, so the loop below can read four characters without testing for the
    // end.
    if (pos_ + 4 > text_.size()) return Fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      // Each digit moves the earlier ones up four bits: "20AC" builds 0x2, 0x20, 0x20A, 0x20AC.
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return Fail("bad \\u escape");
      }
    }
    *out = v;
    return true;
  }

  // Takes code points up to 0x10FFFF with surrogates already replaced by String. U+20AC takes the
  // three-byte branch and becomes E2 82 AC.
  static void AppendUtf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Appends the decoded text to `out` and leaves pos_ after the closing quote. Unescaped bytes
  // from 0x20 up are copied as they stand, with no UTF-8 check.
  bool String(std::string* out) {
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
      // non-ASCII text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        *out += c;
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as an unterminated string.
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(&cp)) return false;
          // Characters above U+FFFF are written as two escapes, a high surrogate and then a low
          // one.
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            unsigned low = 0;
            if (!Hex4(&low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without a partner is no character and has no valid UTF-8 form.
            cp = 0xFFFD;
          }
          AppendUtf8(cp, out);
          break;
        }
        default: return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }

  bool Number(JsonValue* out) {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    // Consumes a run of digits and tells whether there was at least one, so "-", "1." and "1e" all
    // fail.
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (!digits()) return Fail("bad number");
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Fail("bad number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return Fail("bad number");
    }
    // Copied because strtod needs a terminating zero, which a string_view does not promise.
    const std::string number(text_.substr(start, pos_ - start));
    out->type = JsonValue::Type::kNumber;
    out->number = std::strtod(number.c_str(), nullptr);
    return true;
  }

  // Only a view: the caller's text must stay alive while the parser runs. The resulting tree holds
  // its own strings.
  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Linear search in which the first of several equal keys wins. The pointer refers into `members`,
// so it is valid only while this value lives and its members are not changed.
const JsonValue* JsonValue::Find(std::string_view key) const {
  if (type != Type::kObject) return nullptr;
  for (const JsonMember& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// A missing key and a member of another type both give nullopt.
std::optional<std::string> JsonValue::StringAt(std::string_view key) const {
  const JsonValue* v = Find(key);
  if (v == nullptr || v->type != Type::kString) return std::nullopt;
  return v->string;
}

std::optional<std::int64_t> JsonValue::IntegerAt(std::string_view key) const {
  const JsonValue* v = Find(key);
  // A number too large for a double, such as 1e999, was read as infinity and is refused here.
  if (v == nullptr || v->type != Type::kNumber || !std::isfinite(v->number)) return std::nullopt;
  // The bound lies just below 2^53, up to which a double holds every whole number exactly, and
  // keeps the cast within range.
  if (std::fabs(v->number) > 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(v->number);
}

std::optional<JsonValue> ParseJson(std::string_view text, std::string* error) {
  Parser parser(text);
  JsonValue value;
  if (!parser.Document(&value)) {
    // `*error` is written only on failure, and a null `error` is accepted.
    if (error != nullptr) *error = parser.error();
    return std::nullopt;
  }
  return value;
}

}  // namespace cr
