// Regex over the system's RegExp object: the object is made and set up
// once, and Test is its Test method. COM stays initialised on the thread for
// as long as the Regex lives.
#include "system/regex.h"

#include <variant>

#include "system/automation.h"

namespace cr {

class Regex::Engine {
 public:
  Engine(const Text& pattern, unsigned codePage, RegexOptions options)
      : codePage_(codePage) {
    ComInitialize();
    // A failure shows as kFailed from every Test.
    CreateComObject(regex_, "VBScript.RegExp", codePage);
    ComWriteProperty(regex_, "IgnoreCase", VariantValue(options.ignoreCase));
    ComWriteProperty(regex_, "Global", VariantValue(false));
    ComWriteProperty(regex_, "Multiline", VariantValue(options.multiline));
    ComWriteProperty(regex_, "Pattern", pattern);
  }
  ~Engine() {
    ComClear(regex_);
    ComUninitialize();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  RegexMatch Test(const Text& subject) const {
    VariantValue value;
    VariantAssign(value, subject, codePage_);
    const VariantValue result = ComCallMethod(regex_, "Test", {value});
    const bool* matched = std::get_if<bool>(&result.value);
    if (matched == nullptr) return RegexMatch::kFailed;
    return *matched ? RegexMatch::kMatch : RegexMatch::kNoMatch;
  }

 private:
  unsigned codePage_;
  ComObject regex_;
};

Regex::Regex(const Text& pattern, unsigned codePage, RegexOptions options)
    : engine_(std::make_unique<Engine>(pattern, codePage, options)) {}
Regex::~Regex() = default;
Regex::Regex(Regex&& other) noexcept = default;
Regex& Regex::operator=(Regex&& other) noexcept = default;

RegexMatch Regex::Test(const Text& subject) const {
  return engine_ ? engine_->Test(subject) : RegexMatch::kFailed;
}

}  // namespace cr
