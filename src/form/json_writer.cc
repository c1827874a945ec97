// The JSON writer.
#include "form/json_writer.h"

#include <cstdio>

#include "text/utf8_lead.h"

namespace cr {

// Builds an indented JSON document piece by piece in out_. Keys and values first pass through
// BeforeValue, which places the comma and line break; hasValue_ has one entry per open container,
// and its size sets the indentation. Key sets afterKey_ so that the next value stays on the key's
// line. Each Begin call needs its matching End, since the End methods read the top entry
// unchecked. Escape serves both keys and strings.
std::string JsonWriter::Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
      if (c >= 8 && c <= 13 && kShort[c - 8] != nullptr) {
        out += kShort[c - 8];
      } else {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        out += u;
      }
      ++i;
    } else {
      // Text that is not UTF-8 never reaches the output as it stands: each
      // bad byte becomes U+FFFD.
      const text_internal::Utf8Sequence seq = text_internal::DecodeUtf8Sequence(
          reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
      if (!seq.valid) {
        out += "\xEF\xBF\xBD";
        // Advances one byte only, so a valid sequence right after a bad byte is still recognized.
        ++i;
      } else {
        out.append(s.substr(i, static_cast<size_t>(seq.length)));
        i += static_cast<size_t>(seq.length);
      }
    }
  }
  return out;
}

void JsonWriter::Newline() {
  out_ += '\n';
  out_.append(hasValue_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // The outermost value has no container, hence no comma or line break before it.
  if (hasValue_.empty()) return;
  if (hasValue_.back()) out_ += ',';
  hasValue_.back() = true;
  Newline();
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  out_ += '"';
  out_ += Escape(name);
  out_ += "\": ";
  afterKey_ = true;
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  hasValue_.push_back(false);
}

void JsonWriter::EndObject() {
  const bool any = hasValue_.back();
  // Popped before Newline, so the closing brace lines up with the line that opened the object. An
  // empty object stays {} on one line.
  hasValue_.pop_back();
  if (any) Newline();
  out_ += '}';
  if (hasValue_.empty()) out_ += '\n';
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  hasValue_.push_back(false);
}

void JsonWriter::EndArray() {
  const bool any = hasValue_.back();
  hasValue_.pop_back();
  if (any) Newline();
  out_ += ']';
  if (hasValue_.empty()) out_ += '\n';
}

void JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  out_ += '"';
  out_ += Escape(utf8);
  out_ += '"';
}

void JsonWriter::Number(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace cr
