// How test failure messages show a Text: its bytes between double quotes.
// GoogleTest finds PrintTo by argument-dependent lookup in namespace cr.
// Every test file that compares Text values includes this header, so all
// of a test binary prints them the same way.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_TEXT_PRINTER_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_TEXT_PRINTER_H_

#include <ostream>

#include "text/text.h"

namespace cr {

inline void PrintTo(const Text& t, std::ostream* os) {
  *os << '"' << t.str() << '"';
}

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_TEXT_PRINTER_H_
