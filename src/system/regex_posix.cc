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
            options.multiline)) {}

  RegexMatch Test(const Text& subject) const {
    if (!compiled_) return RegexMatch::kFailed;
    const std::u16string units = TextToAutomationString(subject, codePage_);
    const std::optional<regex_engine::MatchList> list =
        regex_engine::RunMatches(*compiled_, units, /*global=*/false);
    if (!list) return RegexMatch::kFailed;
    return list->count() > 0 ? RegexMatch::kMatch : RegexMatch::kNoMatch;
  }

 private:
  unsigned codePage_;
  // Matching writes the pattern's match data, hence mutable: a Regex is a
  // one-thread object, as its Windows form is.
  mutable std::unique_ptr<regex_engine::CompiledPattern> compiled_;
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
