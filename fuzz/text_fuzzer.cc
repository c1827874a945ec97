// The text primitives on any bytes: positions, cuts, searches, case,
// numbers, trimming, replacing and splitting, with the properties that tie
// them together.
#include <algorithm>

#include "fuzz_input.h"
#include "text/bytes.h"
#include "text/text.h"

namespace cr {
namespace {

// The input is consumed in a fixed order, three fields and then three bytes. The two numbers are
// signed, -128 to 127, so negative, zero and past-the-end positions all reach the functions below.
void Run(FuzzInput& in) {
  const Text text(in.Field());
  const Text sought(in.Field());
  const Text replacement(in.Field());
  const int a = static_cast<int8_t>(in.Byte());
  const int b = static_cast<int8_t>(in.Byte());
  const bool ignoreCase = in.Byte() & 1;
  const int length = TextLength(text);

  FUZZ_CHECK(TextLeft(text, a) == TextMid(text, 1, a < 0 ? 0 : a));
  FUZZ_CHECK(TextLength(TextRight(text, b)) == std::min(length, std::max(b, 0)));
  // Cutting after position a loses and repeats nothing: for a = 3 the parts are positions 1 to 3
  // and 4 onward, and for a negative a they are nothing and the whole text.
  FUZZ_CHECK(ConcatText(TextLeft(text, a), TextMid(text, std::max(a, 0) + 1, length)) ==
             text);
  const Text mid = TextMid(text, a, b);
  FUZZ_CHECK(TextLength(mid) <= std::max(b, 0));

  const int found = FindText(text, sought, a, ignoreCase);
  FUZZ_CHECK(found == -1 || (found >= 1 && found <= length + 1));
  // A match that ignores case may differ from `sought` in its letters, so only exact matches are
  // compared.
  if (found > 0 && !ignoreCase && !sought.empty()) {
    FUZZ_CHECK(TextMid(text, found, TextLength(sought)) == sought);
  }
  const int last = FindTextReverse(text, sought, ignoreCase);
  FUZZ_CHECK(last == -1 || (last >= 1 && last <= length + 1));
  FindTextReverse(text, sought, a, ignoreCase);

  FUZZ_CHECK(TextLength(ToUpperCase(text)) == length);
  FUZZ_CHECK(TextLength(ToLowerCase(text)) == length);
  // The product stays within ±128000384, which a 32-bit int holds, so the round trip must be
  // exact.
  FUZZ_CHECK(TextToInt(IntToText(a * 1000003)) == a * 1000003);
  TextToInt(text);
  CharCode(text, a);
  CharFromCode(a * 257);
  FUZZ_CHECK(TextLength(TrimBothEnds(text)) <= length);
  CompareText(text, sought, ignoreCase);

  const Text replaced = ReplaceSubtext(text, sought, replacement, a, b, !ignoreCase);
  // With nothing to find from position a on (below 1 counts as 1), replacing must change nothing.
  // ReplaceSubtext takes the case flag in the opposite sense to FindText.
  if (sought.empty() ||
      (TextLength(sought) > 1 && FindText(text, sought, std::max(a, 1), ignoreCase) < 0)) {
    FUZZ_CHECK(replaced == text);
  }
  const TextArray pieces = SplitText(text, sought, b);
  FUZZ_CHECK(ArraySize(pieces) <= std::max(b, 0));
  const TextArray all = SplitText(text, sought);
  if (!sought.empty() && !text.empty()) {
    Text joined;
    for (int i = 1; i <= ArraySize(all); ++i) {
      joined = i == 1 ? ArrayItem(all, i) : ConcatText(joined, sought, ArrayItem(all, i));
    }
    // A delimiter at the very end makes no empty last piece.
    FUZZ_CHECK(joined == text || ConcatText(joined, sought) == text);
  }

  const ByteSet bytes = TextToBytes(text);
  FUZZ_CHECK(BytesToText(bytes) == text);
  FUZZ_CHECK(ByteLength(BytesMid(bytes, a, b)) <= std::max(b, 0));
  // The byte functions must keep the same cut rule as the text ones above.
  FUZZ_CHECK(ConcatBytes(BytesLeft(bytes, a), BytesMid(bytes, std::max(a, 0) + 1, length)) ==
             bytes);
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
