// The re-decoding of a response on any body: the charset declaration is
// looked for in the first 1024 bytes and the body re-decoded from it.
#include "fuzz_input.h"
#include "http/winhttp/charset.h"
#include "system/codepage.h"
#include "text/bytes.h"

namespace cr {
namespace {

void Run(FuzzInput& in) {
  const std::string body = in.Rest();
  RegexObject regex(kCodePageGbk);
  const ByteSet bytes(body);
  DecodeResponseText(regex, bytes, BytesToText(bytes));
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
