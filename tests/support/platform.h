// Which system a Windows test binary runs on. Wine reimplements the
// system services and differs from Windows in a few places (for example a
// self-signed certificate fails the send with 12157 there, 12175 on
// Windows); a test of such a place skips under Wine only, naming the
// difference.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_PLATFORM_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_PLATFORM_H_

#include <gtest/gtest.h>

namespace cr {

// True when the Windows build runs under Wine rather than Windows; false
// in the POSIX build.
bool RunningUnderWine();

}  // namespace cr

#define CR_SKIP_UNDER_WINE(reason)                                  \
  do {                                                               \
    if (::cr::RunningUnderWine()) GTEST_SKIP() << "Wine: " << reason; \
  } while (0)

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_PLATFORM_H_
