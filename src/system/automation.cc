// The platform-neutral half of the automation layer: the holders, the value
// conversions, and the typed property and method calls, all expressed over
// ComInstance::Invoke. Nothing here throws or reports; a call that fails
// gives the empty value of the kind the caller wants.
//
// Text crosses into and out of automation strings in the code page the
// caller names (the holder's, or the one passed with a value): the code page
// the program's Text is in, never whatever the machine's own ANSI code page
// happens to be.
#include "system/automation.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>

#include "system/automation_internal.h"
#include "system/codepage.h"

namespace cr {

namespace {

// Conversions never start on a buffer whose length does not fit the system
// functions' int counts.
constexpr size_t kMaxConvert = INT_MAX / 4;

std::u16string Ascii(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

std::u16string IntString(long long v) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return Ascii(std::string_view(buffer, end - buffer));
}

// Fifteen significant digits, no trailing zeros, "E+nn" exponents, and
// always a "." decimal point: the form the automation conversion gives in
// the locale the program runs in, independent of whatever a GUI toolkit
// does to the C library's locale.
std::u16string DoubleString(double v) {
  if (std::isnan(v)) return u"NaN";
  if (std::isinf(v)) return v > 0 ? u"1.#INF" : u"-1.#INF";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v,
                                 std::chars_format::general, 15);
  if (ec != std::errc()) return u"0";
  std::u16string out;
  for (const char* p = buffer; p != end; ++p) {
    out.push_back(*p == 'e' ? u'E' : static_cast<char16_t>(*p));
  }
  return out;
}

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number in ASCII digits, surrounded by optional spaces.
bool ParseNumber(std::u16string_view wide, double* out) {
  wide = Trim(wide);
  if (wide.empty() || wide.size() > 64) return false;
  std::string narrow;
  for (char16_t c : wide) {
    if (c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  const char* first = narrow.data();
  if (*first == '+') ++first;
  double value = 0;
  auto [end, ec] = std::from_chars(first, narrow.data() + narrow.size(), value);
  if (ec != std::errc() || end != narrow.data() + narrow.size()) return false;
  // from_chars also reads "nan" and "inf", which are not numbers here.
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

// The value an object stands for when it is converted: its default member.
// One level only, so an object whose default is itself an object stops.
bool DefaultValue(const ComObject& object, VariantValue* out) {
  VariantValue value;
  if (!ComInvoke(object, "", InvokeKind::kGet, {}, &value)) return false;
  if (std::holds_alternative<ComObject>(value.value)) return false;
  *out = std::move(value);
  return true;
}

// The object `value` holds, converting in `codePage`, or the empty holder
// when it holds none.
ComObject ObjectIn(const VariantValue& value, unsigned codePage) {
  if (const auto* object = std::get_if<ComObject>(&value.value)) {
    return ComObject(object->shared(), codePage);
  }
  return ComObject();
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string TextToAutomationString(const Text& text, unsigned codePage) {
  if (text.empty() || text.size() > kMaxConvert) return std::u16string();
  const int length = static_cast<int>(text.size());
  // One pass: no byte gives more than one UTF-16 unit in either code page
  // (a four-byte UTF-8 character gives two), so the text's length bounds
  // the result.
  std::u16string wide(text.size(), u'\0');
  const int written = MultiByteToWideChar(codePage, 0, text.data(), length,
                                          wide.data(), length);
  wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return wide;
}

Text AutomationStringToText(std::u16string_view wide, unsigned codePage) {
  if (wide.empty() || wide.size() > kMaxConvert) return Text();
  const int length = static_cast<int>(wide.size());
  // One pass into a buffer of the largest size the result can have (a
  // UTF-16 unit never gives more than three bytes), instead of a sizing
  // pass and a converting pass: the pages this converts run to megabytes.
  // The buffer is left uninitialised, so the pages it does not use are
  // never touched.
  const size_t bound = wide.size() * 3;
  std::unique_ptr<char[]> buffer(new char[bound]);
  const int written =
      WideCharToMultiByte(codePage, 0, wide.data(), length, buffer.get(),
                          static_cast<int>(bound), nullptr, nullptr);
  if (written <= 0) return Text();
  // Text stops at a NUL, as the automation string's C form would.
  return Text(std::string_view(buffer.get(), static_cast<size_t>(written)));
}

bool VariantToString(const VariantValue& value, std::u16string* out) {
  const auto& v = value.value;
  if (std::holds_alternative<std::monostate>(v)) {
    out->clear();
  } else if (const auto* s = std::get_if<std::u16string>(&v)) {
    *out = *s;
  } else if (const int* i = std::get_if<int>(&v)) {
    *out = IntString(*i);
  } else if (const double* d = std::get_if<double>(&v)) {
    *out = DoubleString(*d);
  } else if (const bool* b = std::get_if<bool>(&v)) {
    *out = *b ? u"-1" : u"0";
  } else if (const auto* o = std::get_if<ComObject>(&v)) {
    VariantValue inner;
    if (!DefaultValue(*o, &inner)) return false;
    return VariantToString(inner, out);
  } else {
    return false;  // null and byte arrays have no string form
  }
  return true;
}

bool VariantToDouble(const VariantValue& value, double* out) {
  const auto& v = value.value;
  if (std::holds_alternative<std::monostate>(v)) {
    *out = 0;
  } else if (const int* i = std::get_if<int>(&v)) {
    *out = *i;
  } else if (const double* d = std::get_if<double>(&v)) {
    *out = *d;
  } else if (const bool* b = std::get_if<bool>(&v)) {
    *out = *b ? -1 : 0;
  } else if (const auto* s = std::get_if<std::u16string>(&v)) {
    return ParseNumber(*s, out);
  } else if (const auto* o = std::get_if<ComObject>(&v)) {
    VariantValue inner;
    if (!DefaultValue(*o, &inner)) return false;
    return VariantToDouble(inner, out);
  } else {
    return false;
  }
  return true;
}

bool VariantToInt(const VariantValue& value, int* out) {
  if (const int* i = std::get_if<int>(&value.value)) {
    *out = *i;
    return true;
  }
  double d = 0;
  if (!VariantToDouble(value, &d)) return false;
  d = std::nearbyint(d);  // default rounding mode: halves to even
  if (!(d >= INT_MIN && d <= INT_MAX)) return false;
  *out = static_cast<int>(d);
  return true;
}

bool VariantToBool(const VariantValue& value, bool* out) {
  if (const bool* b = std::get_if<bool>(&value.value)) {
    *out = *b;
    return true;
  }
  if (const auto* s = std::get_if<std::u16string>(&value.value)) {
    std::u16string_view t = Trim(*s);
    std::string lower;
    for (char16_t c : t) {
      lower.push_back(c < 0x80 ? static_cast<char>(c | 0x20) : '?');
    }
    if (lower == "true" || lower == "#true#") {
      *out = true;
      return true;
    }
    if (lower == "false" || lower == "#false#") {
      *out = false;
      return true;
    }
  }
  double d = 0;
  if (!VariantToDouble(value, &d)) return false;
  *out = d != 0;
  return true;
}

bool ComInvoke(const ComObject& holder, std::string_view name, InvokeKind kind,
               const std::vector<VariantValue>& args, VariantValue* result) {
  VariantValue scratch;
  VariantValue* out = result != nullptr ? result : &scratch;
  *out = VariantValue();
  ComInstance* instance = holder.get();
  if (instance == nullptr) return false;
  if (!instance->Invoke(name, kind, args, out)) {
    *out = VariantValue();
    return false;
  }
  return true;
}

VariantValue ComReadProperty(const ComObject& holder, const Text& name,
                             const std::vector<VariantValue>& args) {
  VariantValue result;
  ComInvoke(holder, name.view(), InvokeKind::kGet, args, &result);
  return result;
}

Text ComReadPropertyText(const ComObject& holder, const Text& name,
                         const std::vector<VariantValue>& args) {
  return VariantText(ComReadProperty(holder, name, args), holder.codePage());
}

double ComReadPropertyNumber(const ComObject& holder, const Text& name,
                             const std::vector<VariantValue>& args) {
  double number = 0;
  if (!VariantToDouble(ComReadProperty(holder, name, args), &number)) return 0;
  return number;
}

ComObject ComReadPropertyObject(const ComObject& holder, const Text& name,
                                const std::vector<VariantValue>& args) {
  return ObjectIn(ComReadProperty(holder, name, args), holder.codePage());
}

bool ComWriteProperty(const ComObject& holder, const Text& name,
                      const VariantValue& value) {
  return ComInvoke(holder, name.view(), InvokeKind::kPut, {value}, nullptr);
}

bool ComWriteProperty(const ComObject& holder, const Text& name,
                      const Text& value) {
  // The string is made in its argument slot, not copied there.
  std::vector<VariantValue> args(1);
  args[0].value = TextToAutomationString(value, holder.codePage());
  return ComInvoke(holder, name.view(), InvokeKind::kPut, args, nullptr);
}

VariantValue ComCallMethod(const ComObject& holder, const Text& name,
                           const std::vector<VariantValue>& args) {
  VariantValue result;
  ComInvoke(holder, name.view(), InvokeKind::kCall, args, &result);
  return result;
}

Text ComCallMethodText(const ComObject& holder, const Text& name,
                       const std::vector<VariantValue>& args) {
  Text text;
  ComCallMethodText(holder, name, args, &text);
  return text;
}

VariantValue ComCallMethodTaking(const ComObject& holder, const Text& name,
                                 std::vector<VariantValue>& args) {
  VariantValue result;
  ComInstance* instance = holder.get();
  if (instance == nullptr) return result;
  if (!instance->InvokeTaking(name.view(), InvokeKind::kCall, args, &result)) {
    result = VariantValue();
  }
  return result;
}

namespace {

bool CallMethodText(const ComObject& holder, const Text& name,
                    const std::vector<VariantValue>& args, Text* out, bool usingUp) {
  if (ComInstance* instance = holder.get()) {
    const ComInstance::TextAccess access =
        usingUp ? instance->InvokeForTextUsingUp(name.view(), InvokeKind::kCall, args,
                                                 holder.codePage(), out)
                : instance->InvokeForText(name.view(), InvokeKind::kCall, args,
                                          holder.codePage(), out);
    switch (access) {
      case ComInstance::TextAccess::kDone: return true;
      case ComInstance::TextAccess::kFailed: return false;
      case ComInstance::TextAccess::kNotOffered: break;
    }
  }
  const VariantValue result = ComCallMethod(holder, name, args);
  if (result.IsEmpty()) return false;
  *out = VariantText(result, holder.codePage());
  return true;
}

}  // namespace

bool ComCallMethodText(const ComObject& holder, const Text& name,
                       const std::vector<VariantValue>& args, Text* out) {
  return CallMethodText(holder, name, args, out, false);
}

bool ComCallMethodTextUsingUp(const ComObject& holder, const Text& name,
                              const std::vector<VariantValue>& args, Text* out) {
  return CallMethodText(holder, name, args, out, true);
}

ComObject ComCallMethodObject(const ComObject& holder, const Text& name,
                              const std::vector<VariantValue>& args) {
  return ObjectIn(ComCallMethod(holder, name, args), holder.codePage());
}

void ComClear(ComObject& holder) { holder.reset(); }

bool ComIsEmpty(const ComObject& holder) { return holder.get() == nullptr; }

void ComCopy(ComObject& newHolder, const ComObject& source) {
  newHolder = source;
}

bool VariantAssign(VariantValue& variant, const Text& text, unsigned codePage) {
  variant = VariantValue();
  variant.value = TextToAutomationString(text, codePage);
  return true;
}

bool VariantAssign(VariantValue& variant, const ByteSet& bytes) {
  variant = VariantValue();
  variant.value = bytes;
  return true;
}

Text VariantText(const VariantValue& variant, unsigned codePage) {
  // Strings are converted where they lie; a decoded page is megabytes.
  if (const auto* s = std::get_if<std::u16string>(&variant.value)) {
    return AutomationStringToText(*s, codePage);
  }
  std::u16string wide;
  if (!VariantToString(variant, &wide)) return Text();
  return AutomationStringToText(wide, codePage);
}

void VariantClear(VariantValue& variant) { variant = VariantValue(); }

void VariantCopy(VariantValue& newVariant, const VariantValue& source) {
  if (&newVariant == &source) return;
  newVariant = source;
}

}  // namespace cr
