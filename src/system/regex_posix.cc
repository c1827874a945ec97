// Regex on the POSIX build's engine. The pattern is compiled once; the
// subject is converted as an automation string would be, so a Regex and the
// RegExp object see the same units.
#include "system/regex.h"

#include <string>
#include <utility>

#include "system/automation_internal.h"
#include "system/regex_engine_posix.h"

namespace cr {

class Regex::Engine {
 public:
  Engine(const Text& pattern, unsigned codePage, RegexOptions options)
      : codePage_(codePage),
        compiled_(regex_engine::CompiledPattern::Compile(
            TextToAutomationString(pattern, codePage), options.ignoreCase,
            options.multiline)),
        global_(options.global) {}

  RegexMatch Test(const Text& subject) const {
    if (!compiled_) return RegexMatch::kFailed;
    const std::u16string units = TextToAutomationString(subject, codePage_);
    const std::optional<regex_engine::MatchList> list =
        regex_engine::RunMatches(*compiled_, units, /*global=*/false);
    if (!list) return RegexMatch::kFailed;
    return list->count() > 0 ? RegexMatch::kMatch : RegexMatch::kNoMatch;
  }

  RegexMatch FirstMatchGroup(const Text& subject, int index, Text* group) const {
    if (!compiled_) return RegexMatch::kFailed;
    const std::u16string units = TextToAutomationString(subject, codePage_);
    const std::optional<regex_engine::MatchList> list =
        regex_engine::RunMatches(*compiled_, units, global_);
    if (!list) return RegexMatch::kFailed;
    *group = Text();
    if (list->count() == 0) return RegexMatch::kNoMatch;
    if (index >= 1 && static_cast<uint32_t>(index) <= list->groups) {
      const uint32_t* m = list->match(0);
      const uint32_t start = m[2 * index];
      const uint32_t end = m[2 * index + 1];
      if (start != regex_engine::kUnset) {
        *group = AutomationStringToText(
            std::u16string_view(units).substr(start, end - start), codePage_);
      }
    }
    return RegexMatch::kMatch;
  }

 private:
  unsigned codePage_;
  // Matching writes the pattern's match data, hence mutable: a Regex is a
  // one-thread object, as its Windows form is.
  mutable std::unique_ptr<regex_engine::CompiledPattern> compiled_;
  bool global_;
};

Regex::Regex(const Text& pattern, unsigned codePage, RegexOptions options)
    : engine_(std::make_unique<Engine>(pattern, codePage, options)) {}
Regex::~Regex() = default;
Regex::Regex(Regex&& other) noexcept = default;
Regex& Regex::operator=(Regex&& other) noexcept = default;

RegexMatch Regex::Test(const Text& subject) const {
  return engine_ ? engine_->Test(subject) : RegexMatch::kFailed;
}

RegexMatch Regex::FirstMatchGroup(const Text& subject, int index, Text* group) const {
  return engine_ ? engine_->FirstMatchGroup(subject, index, group) : RegexMatch::kFailed;
}

bool RegexHoldsCom() { return false; }

}  // namespace cr
