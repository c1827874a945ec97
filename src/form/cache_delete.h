// Cache-delete calls: in the only-today mode, before each listed address is
// requested, the site's cache-delete script (接口地址) is asked by POST to
// drop its cached copy of that address. ".html" pages are skipped.
#ifndef CACHE_REBUILDER_FORM_CACHE_DELETE_H_
#define CACHE_REBUILDER_FORM_CACHE_DELETE_H_

#include "form/run_context.h"
#include "form/window.h"
#include "text/text.h"

namespace cr {

// `value` encoded as an application/x-www-form-urlencoded field value, as
// browsers encode form fields: A-Z a-z 0-9 and -._* stay, a space becomes
// "+", every other byte (the GBK bytes of Chinese text included) becomes
// %XX with capital hex digits.
Text EncodeFormValue(const Text& value);

// The POST body for `address`: "shanchuurl=" + EncodeFormValue(address), so
// the script's $_POST['shanchuurl'] is exactly the address.
Text CacheDeleteBody(const Text& address);

// The stage for one listed address. Does nothing unless 选择_仅重建当日 is
// checked and 接口地址 is not empty (both read now), or when `address`
// contains ".html" (case-sensitive). Otherwise posts CacheDeleteBody to the
// script address through WinInetFetch, ignores the result and pauses
// 100 ms. Returns true when the call was made.
bool CacheDeleteStage(Window& window, const Text& address,
                      const RunContext& context = {});

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_CACHE_DELETE_H_
