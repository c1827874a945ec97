// Pieces shared by the tests of the automation objects.
#ifndef CACHE_REBUILDER_TESTS_SUPPORT_AUTOMATION_HELPERS_H_
#define CACHE_REBUILDER_TESTS_SUPPORT_AUTOMATION_HELPERS_H_

#include <gtest/gtest.h>

#include "system/automation.h"
#include "system/codepage.h"

namespace cr {

// Each test runs inside one apartment of its own.
class ComApartmentTest : public ::testing::Test {
 protected:
  void SetUp() override { ComInitialize(); }
  void TearDown() override { ComUninitialize(); }
};

// An automation string holding the UTF-8 text `utf8`.
inline VariantValue Wide(const char* utf8) {
  VariantValue v;
  VariantAssign(v, Utf8ToText(utf8), kCodePageGbk);
  return v;
}

}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_SUPPORT_AUTOMATION_HELPERS_H_
