// Which services a test binary runs on. The Windows build talks to the
// system's own WinHTTP, WinINet, code pages and private-profile functions;
// tests that pin down the exact bytes our POSIX layers produce (header
// order, INI layout, replacement rules) describe those layers and skip
// themselves there. Wine reimplements the system services and differs from
// Windows in a few places; tests of such a place skip under Wine only, with
// the difference named in the reason.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_PLATFORM_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_PLATFORM_H_

#include <gtest/gtest.h>

namespace cr {

// True in the Windows build.
constexpr bool kSystemServices =
#ifdef _WIN32
    true;
#else
    false;
#endif

// True when the Windows build runs under Wine rather than Windows.
bool RunningUnderWine();

}  // namespace cr

// For tests of our own POSIX layers' exact output.
#define CR_SKIP_ON_SYSTEM_SERVICES(reason)                              \
  do {                                                                   \
    if (::cr::kSystemServices) GTEST_SKIP() << "system service: " << reason; \
  } while (0)

// For a behaviour in which Wine differs from Windows.
#define CR_SKIP_UNDER_WINE(reason)                                  \
  do {                                                               \
    if (::cr::RunningUnderWine()) GTEST_SKIP() << "Wine: " << reason; \
  } while (0)

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_PLATFORM_H_
