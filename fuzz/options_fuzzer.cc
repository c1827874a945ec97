// The command-line options on any argument list: a parse either succeeds
// with no error or fails with a one-line reason, and never reads past the
// arguments it was given.
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "fuzz_input.h"

namespace cr {
namespace {

void Run(FuzzInput& in) {
  std::vector<std::string> args = {"cache-rebuilder"};
  while (!in.empty() && args.size() < 64) args.push_back(in.Field());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const CliParse parse = ParseCommandLine(static_cast<int>(args.size()), argv.data());
  if (parse.ok) {
    FUZZ_CHECK(parse.error.empty());
  } else {
    FUZZ_CHECK(!parse.error.empty());
    FUZZ_CHECK(parse.error.find('\n') == std::string::npos);
  }
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
