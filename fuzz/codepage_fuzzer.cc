// Code-page conversions on any bytes and any UTF-16 units: the size a call
// asks for is the size it writes, a buffer that is too small fails without
// writing past its end, and the Text helpers never break.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "system/codepage.h"

namespace cr {
namespace {

// Asks for the size, converts into exactly that much, then tries one unit less. The upper bound
// holds because no unit comes from less than one byte: four UTF-8 bytes give at most two units.
void ToWide(unsigned codePage, const std::string& bytes) {
  const int length = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  FUZZ_CHECK(needed >= 0 && needed <= length);
  // A zero-length buffer would turn the next call into another size query.
  if (needed == 0) return;
  std::vector<char16_t> wide(needed);
  FUZZ_CHECK(MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), needed) ==
             needed);
  // With needed at 1 the smaller buffer would have size 0, again a query instead of a failure.
  if (needed > 1) {
    std::vector<char16_t> small(needed - 1);
    FUZZ_CHECK(MultiByteToWideChar(codePage, 0, bytes.data(), length, small.data(),
                                   needed - 1) == 0);
  }
}

void ToBytes(unsigned codePage, const std::u16string& wide) {
  const int length = static_cast<int>(wide.size());
  bool usedDefault = false;
  // The Windows call rejects a used-default pointer for UTF-8, so only GBK gets one.
  const int needed = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0,
                                         nullptr, codePage == kCodePageUtf8 ? nullptr
                                                                            : &usedDefault);
  FUZZ_CHECK(needed >= 0 && needed <= 4 * length);
  if (needed == 0) return;
  std::string bytes(needed, '\0');
  FUZZ_CHECK(WideCharToMultiByte(codePage, 0, wide.data(), length, bytes.data(), needed,
                                 nullptr, nullptr) == needed);
  if (needed > 1) {
    std::vector<char> small(needed - 1);
    FUZZ_CHECK(WideCharToMultiByte(codePage, 0, wide.data(), length, small.data(),
                                   needed - 1, nullptr, nullptr) == 0);
  }
  // Units GBK cannot hold are lost in the first conversion, so only its output, not the original
  // wide text, can be compared.
  if (codePage == kCodePageGbk) {
    // What came back from GBK goes to UTF-16 and back unchanged.
    const int back = MultiByteToWideChar(codePage, 0, bytes.data(), needed, nullptr, 0);
    std::vector<char16_t> again(back);
    MultiByteToWideChar(codePage, 0, bytes.data(), needed, again.data(), back);
    // Four bytes per unit is the bound checked above; the extra one keeps the size nonzero even if
    // back is 0.
    std::string twice(back * 4 + 1, '\0');
    const int n = WideCharToMultiByte(codePage, 0, again.data(), back, twice.data(),
                                      static_cast<int>(twice.size()), nullptr, nullptr);
    FUZZ_CHECK(std::string(twice.data(), n) == bytes);
  }
}

void Run(FuzzInput& in) {
  const uint8_t flags = in.Byte();
  const std::string bytes = in.Rest();
  for (unsigned cp : {kCodePageGbk, kCodePageUtf8}) {
    ToWide(cp, bytes);
    // Two bytes make a unit and an odd last byte is dropped: 5 bytes give 2 units. Unpaired
    // surrogates can occur.
    std::u16string wide(bytes.size() / 2, u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    ToBytes(cp, wide);
  }
  // Bit 0 picks the code page and bit 1 goes to AnsiToWide, so flags of 3 means UTF-8 with that
  // argument true. The results below are discarded; these calls only have to finish.
  const unsigned codePage = (flags & 1) ? kCodePageUtf8 : kCodePageGbk;
  const Text text(bytes);
  WideToAnsi(AnsiToWide(text, codePage, flags & 2), codePage);
  TextToUtf8(text);
  Utf8ToText(bytes);
}

}  // namespace
}  // namespace cr

// Empty input still runs, with flags 0 and empty strings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
