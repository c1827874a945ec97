// The command-line options on any argument list: a parse either succeeds
// with no error or fails with a one-line reason free of terminal controls,
// and never reads past the arguments it was given.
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
    // One line, and nothing in it that a terminal would act on.
    for (size_t i = 0; i < parse.error.size(); ++i) {
      const auto b = static_cast<unsigned char>(parse.error[i]);
      FUZZ_CHECK(b >= 0x20 && b != 0x7F);
      if (b == 0xC2 && i + 1 < parse.error.size()) {
        const auto next = static_cast<unsigned char>(parse.error[i + 1]);
        FUZZ_CHECK(next < 0x80 || next > 0x9F);
      }
    }
  }
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
