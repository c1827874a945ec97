// The client half of the differential test: when the driver (the POSIX
// suite's LayerDifferential test) starts this binary with CR_DIFF_BASE and
// CR_DIFF_OUT set, every scenario runs against its server and the outputs
// go to the file. Without them there is nothing to do.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "http/differential_scenarios.h"
#include "system/codepage.h"

namespace cr {
namespace {

TEST(LayerDifferentialProbe, RunsEveryScenario) {
  const char* base = std::getenv("CR_DIFF_BASE");
  const char* out = std::getenv("CR_DIFF_OUT");
  if (base == nullptr || out == nullptr) {
    GTEST_SKIP() << "started by the differential driver only";
  }
  std::map<std::string, differential::Outputs> all;
  for (const auto& s : differential::Scenarios()) {
    const char* tls = std::getenv("CR_DIFF_TLS_BASE");
    all[s.name] = differential::Run(s, base, tls ? tls : "");
  }
  ASSERT_TRUE(differential::WriteOutputs(out, all));
}

}  // namespace
}  // namespace cr
