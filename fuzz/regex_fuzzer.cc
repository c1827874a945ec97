// The regular-expression object on any pattern, subject and replacement,
// with every flag: a search ends (the limits count work, so a hostile
// pattern fails instead of running on), and the matches and groups it
// reports can all be read.
#include <algorithm>

#include "fuzz_input.h"
#include "http/winhttp/charset.h"
#include "system/codepage.h"

namespace cr {
namespace {

void Run(FuzzInput& in) {
  const uint8_t flags = in.Byte();
  const Text pattern(in.Field());
  const Text subject(in.Field());
  const Text replacement(in.Field());
  RegexObject regex(kCodePageGbk);
  if (!regex.Search(pattern, subject, flags & 1, flags & 2, flags & 4, flags & 8)) return;
  const int count = regex.MatchCount();
  FUZZ_CHECK(count >= 0);
  const int groups = regex.SubMatchCount();
  FUZZ_CHECK(groups >= 0);
  for (int i = 1; i <= std::min(count, 64); ++i) {
    regex.MatchText(i);
    for (int j = 1; j <= std::min(groups, 16); ++j) regex.SubMatchText(i, j);
  }
  regex.MatchText(count + 1);
  regex.SubMatchText(1, groups + 1);
  regex.ReplaceMatches(replacement);
  regex.PatternText();
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
