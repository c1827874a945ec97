// Regex over the system's RegExp object: the object is made and set up
// once, and Test is its Test method. COM stays initialised on the thread for
// as long as the Regex lives.
#include "system/regex.h"

#include <variant>

#include "system/automation.h"

namespace cr {

// Owns one RegExp object together with one COM initialisation of the thread. Copying is deleted
// because each destructor run gives back exactly one of each.
class Regex::Engine {
 public:
  Engine(const Text& pattern, unsigned codePage, RegexOptions options)
      : codePage_(codePage) {
    // Must precede CreateComObject, and is paired with the ComUninitialize in the destructor, so
    // an Engine has to die on the thread that made it.
    ComInitialize();
    // A failure shows as kFailed from every Test.
    CreateComObject(regex_, "VBScript.RegExp", codePage);
    ComWriteProperty(regex_, "IgnoreCase", VariantValue(options.ignoreCase));
    ComWriteProperty(regex_, "Global", VariantValue(options.global));
    ComWriteProperty(regex_, "Multiline", VariantValue(options.multiline));
    ComWriteProperty(regex_, "Pattern", pattern);
  }
  ~Engine() {
    // Cleared by hand because the member regex_ is destroyed only after this body, when COM is
    // already uninitialised.
    ComClear(regex_);
    ComUninitialize();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  RegexMatch Test(const Text& subject) const {
    VariantValue value;
    VariantAssign(value, subject, codePage_);
    const VariantValue result = ComCallMethod(regex_, "Test", {value});
    // A result that is not a bool gives nullptr here, which keeps a failed call apart from a plain
    // false.
    const bool* matched = std::get_if<bool>(&result.value);
    if (matched == nullptr) return RegexMatch::kFailed;
    return *matched ? RegexMatch::kMatch : RegexMatch::kNoMatch;
  }

  // Groups count from 1 while SubMatches counts from 0: index 1 reads item 0. On kFailed *group is
  // left untouched; on kNoMatch it is emptied.
  RegexMatch FirstMatchGroup(const Text& subject, int index, Text* group) const {
    VariantValue value;
    VariantAssign(value, subject, codePage_);
    ComObject matches = ComCallMethodObject(regex_, "Execute", {value});
    if (ComIsEmpty(matches)) return RegexMatch::kFailed;
    *group = Text();
    RegexMatch found = RegexMatch::kNoMatch;
    // Only item 0 is read, so later matches found under the Global option are ignored.
    if (ComReadPropertyNumber(matches, "Count") >= 1) {
      found = RegexMatch::kMatch;
      ComObject item = ComReadPropertyObject(matches, "Item", {VariantValue(0)});
      ComObject subMatches = ComReadPropertyObject(item, "SubMatches");
      *group = ComReadPropertyText(subMatches, "Item", {VariantValue(index - 1)});
      ComClear(subMatches);
      ComClear(item);
    }
    ComClear(matches);
    return found;
  }

 private:
  unsigned codePage_;
  ComObject regex_;
};

Regex::Regex(const Text& pattern, unsigned codePage, RegexOptions options)
    : engine_(std::make_unique<Engine>(pattern, codePage, options)) {}
// Defaulted here, where Engine is a complete type that unique_ptr can delete.
Regex::~Regex() = default;
// The moved-from Regex has a null engine_, and its methods then return kFailed.
Regex::Regex(Regex&& other) noexcept = default;
Regex& Regex::operator=(Regex&& other) noexcept = default;

RegexMatch Regex::Test(const Text& subject) const {
  return engine_ ? engine_->Test(subject) : RegexMatch::kFailed;
}

RegexMatch Regex::FirstMatchGroup(const Text& subject, int index, Text* group) const {
  return engine_ ? engine_->FirstMatchGroup(subject, index, group) : RegexMatch::kFailed;
}

bool RegexHoldsCom() { return true; }

}  // namespace cr
