// Request-header and cookie text on any bytes: name normalisation, value
// look-up, Set-Cookie reduction and cookie merging.
#include "fuzz_input.h"
#include "http/text/cookies.h"
#include "http/text/headers.h"
#include "text/text.h"

namespace cr {
namespace {

void Run(FuzzInput& in) {
  const Text block(in.Field());
  const Text name(in.Field());
  Text oldCookies(in.Field());
  const Text separator(in.Field());

  const Text normalized = NormalizeHeaderNames(block);
  HeaderValue(block, name);
  HeaderValue(normalized, name);
  FUZZ_CHECK(CapitalizeFirst(name).size() == name.size());
  // Normalising twice changes nothing more.
  FUZZ_CHECK(NormalizeHeaderNames(normalized) == normalized);

  const Text received = CookiesFromHeaders(SplitText(block, "\r\n"));
  const Text merged = MergeCookies(oldCookies, received);
  CookieName(merged);
  CookieName(name);
  RemoveDuplicateEntries(merged, separator);
  RemoveDuplicateEntries(block, separator);
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
