// The code page 936 tables the build wrote out are the ones the C library's
// converter gives on the machine running the tests: a stale or mangled
// generated source, or a generator that lost entries, shows here.
#include "system/codepage_gbk_tables.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

namespace cr::gbk {
namespace {

template <typename T, size_t N>
void ExpectSame(const char* name, const T (&built)[N], const T (&shipped)[N]) {
  size_t differing = 0;
  size_t first = N;
  for (size_t i = 0; i < N; ++i) {
    if (built[i] != shipped[i]) {
      ++differing;
      if (first == N) first = i;
    }
  }
  EXPECT_EQ(differing, 0u) << name << ": first difference at index " << first << ", converter 0x"
                           << std::hex << (first < N ? built[first] : 0) << ", shipped 0x"
                           << (first < N ? shipped[first] : 0);
}

TEST(GbkTables, ShippedTablesEqualTheConverters) {
  auto built = std::make_unique<Tables>();
  std::string error;
  if (!BuildTables(*built, error)) GTEST_SKIP() << error;
  ExpectSame("single", built->single, kTables.single);
  ExpectSame("pair", built->pair, kTables.pair);
  ExpectSame("encode", built->encode, kTables.encode);
  ExpectSame("threeByte", built->threeByte, kTables.threeByte);
}

}  // namespace
}  // namespace cr::gbk
