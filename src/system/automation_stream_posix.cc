// "Adodb.Stream" for the POSIX build: an in-memory stream of bytes that is
// written in binary mode and read back as text in a named character set
// (see DecodeText for the names and the decoding).
//
// A name the stream does not know is kept (the write succeeds, as the page
// said it), and the bytes are then read in the program's own code page (the
// one the stream was made with), so such a page comes back the way the fetch
// had it.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "system/automation_posix.h"

namespace cr {

namespace {

constexpr int kTypeBinary = 1;
constexpr int kTypeText = 2;

class StreamObject : public BuiltinObject {
 public:
  explicit StreamObject(unsigned codePage) : codePage_(codePage) {}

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
    if (!VariantToDouble(value, &number) || !std::isfinite(number)) {
      return false;
    }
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
        if (!open_ || number < 0 ||
            number > static_cast<double>(data_.size()) ||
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
        data_.replace(position_,
                      std::min(bytes->size(), data_.size() - position_),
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
        if (!CanReadText(args)) return false;
        const std::string_view rest = std::string_view(data_).substr(position_);
        *result = DecodeText(charset_, rest, position_ == 0, codePage_);
        position_ = data_.size();
        return true;
      }
    }
    return false;
  }

 public:
  // ReadText straight into Text: a re-decoded page goes from its bytes to
  // the program's code page without an automation string in between.
  TextAccess InvokeForText(std::string_view name, InvokeKind kind, const Args& args,
                           unsigned codePage, Text* out) override {
    if (kind == InvokeKind::kPut || !EqualsIgnoringAsciiCase(name, "ReadText")) {
      return TextAccess::kNotOffered;
    }
    if (!CanReadText(args)) return TextAccess::kFailed;
    const std::string_view rest = std::string_view(data_).substr(position_);
    *out = DecodeTextAsAnsi(charset_, rest, position_ == 0, codePage);
    position_ = data_.size();
    return TextAccess::kDone;
  }

  // A whole-page read the caller closes the stream after: the page is
  // converted in the stream's own storage, which the text then keeps, so a
  // page costs its size once rather than three times. The stream is left
  // empty.
  TextAccess InvokeForTextUsingUp(std::string_view name, InvokeKind kind, const Args& args,
                                  unsigned codePage, Text* out) override {
    if (position_ != 0 || kind == InvokeKind::kPut ||
        !EqualsIgnoringAsciiCase(name, "ReadText")) {
      return InvokeForText(name, kind, args, codePage, out);
    }
    if (!CanReadText(args)) return TextAccess::kFailed;
    *out = DecodeTextAsAnsi(charset_, std::move(data_), true, codePage);
    data_ = std::string();
    position_ = 0;
    return TextAccess::kDone;
  }

  // A write into an empty stream of bytes the caller gives up takes them
  // rather than copying them.
  bool InvokeTaking(std::string_view name, InvokeKind kind, Args& args,
                    VariantValue* result) override {
    ByteSet* bytes = args.size() == 1 ? std::get_if<ByteSet>(&args[0].value) : nullptr;
    if (bytes == nullptr || kind == InvokeKind::kPut || !open_ || type_ != kTypeBinary ||
        !data_.empty() || position_ != 0 || !EqualsIgnoringAsciiCase(name, "Write")) {
      return Invoke(name, kind, args, result);
    }
    data_ = std::move(*bytes).TakeBytes();
    *bytes = ByteSet();
    position_ = data_.size();
    return true;
  }

 private:
  // Whole texts only: no argument, or -1 (read all).
  bool CanReadText(const Args& args) const {
    if (!open_ || type_ != kTypeText || args.size() > 1) return false;
    if (args.size() == 1) {
      int wanted = 0;
      if (!VariantToInt(args[0], &wanted) || wanted != -1) return false;
    }
    return true;
  }

  const unsigned codePage_;
  int type_ = kTypeText;
  int mode_ = 0;
  std::u16string charset_ = u"Unicode";
  bool open_ = false;
  std::string data_;
  size_t position_ = 0;
};

}  // namespace

std::shared_ptr<ComInstance> NewStreamObject(unsigned codePage) {
  return std::make_shared<StreamObject>(codePage);
}

}  // namespace cr
