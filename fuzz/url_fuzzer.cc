// URL parts and cracking on any address: the host, port and path helpers,
// the text between two markers, and WinHttpCrackUrl asked for pointers
// into the address and for copies into buffers of every size.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "http/winhttp/winhttp_api.h"
#include "http/wininet/url.h"
#include "system/codepage.h"

namespace cr {
namespace {

void Crack(const std::u16string& url, bool copies, Dword size) {
  WinHttpUrlComponents c;
  std::vector<char16_t> buffers[6];
  char16_t** pointers[6] = {&c.lpszScheme,   &c.lpszHostName, &c.lpszUserName,
                            &c.lpszPassword, &c.lpszUrlPath,  &c.lpszExtraInfo};
  Dword* lengths[6] = {&c.dwSchemeLength,   &c.dwHostNameLength, &c.dwUserNameLength,
                       &c.dwPasswordLength, &c.dwUrlPathLength,  &c.dwExtraInfoLength};
  for (int i = 0; i < 6; ++i) {
    if (copies) {
      buffers[i].assign(size, u'\xFFFF');
      *pointers[i] = size ? buffers[i].data() : nullptr;
      *lengths[i] = size;
    } else {
      *lengths[i] = kWinHttpLengthAsk;
    }
  }
  static const std::unique_ptr<WinHttpApi> api = WinHttpApi::Create(kCodePageGbk);
  const bool ok = api->WinHttpCrackUrl(
      url.c_str(), static_cast<Dword>(url.size()), 0, &c);
  if (!ok) return;
  for (int i = 0; i < 6; ++i) {
    if (*pointers[i] == nullptr) continue;
    if (copies && size) {
      FUZZ_CHECK(*lengths[i] < size);
      FUZZ_CHECK((*pointers[i])[*lengths[i]] == 0);
    } else if (!copies) {
      // A pointer into the address, and the part lies inside it.
      FUZZ_CHECK(*pointers[i] >= url.c_str());
      FUZZ_CHECK(*pointers[i] + *lengths[i] <= url.c_str() + url.size());
    }
  }
}

void Run(FuzzInput& in) {
  const Text url(in.Field());
  const Text left(in.Field());
  const Text right(in.Field());
  const uint8_t flags = in.Byte();

  UrlHost(url, flags & 1);
  UrlPort(url);
  UrlPath(url);
  const Text between = TextBetween(url, left, right);
  FUZZ_CHECK(between.size() <= url.size());

  const unsigned codePage = (flags & 2) ? kCodePageUtf8 : kCodePageGbk;
  const ByteSet wide = AnsiToWide(url, codePage, true);
  std::u16string units(wide.size() / 2, u'\0');
  std::memcpy(units.data(), wide.data(), units.size() * 2);
  Crack(units, false, 0);
  Crack(units, true, in.Byte());
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
