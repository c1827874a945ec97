// What every fuzz target shares: the input cut into fields at NUL bytes
// (so each field is a Text, which never holds a NUL), a few bytes taken as
// small numbers, and the check that stops the run on a broken property.
#ifndef CACHE_REBUILDER_FUZZ_FUZZ_INPUT_H_
#define CACHE_REBUILDER_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace cr {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next field up to a NUL byte (or the end); empty once used up.
  std::string Field() {
    const size_t nul = rest_.find('\0');
    std::string field(rest_.substr(0, nul));
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return field;
  }
  // One byte as a number, 0 once used up.
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Whatever is left, NULs included.
  std::string Rest() {
    std::string all(rest_);
    rest_ = {};
    return all;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A property that must hold for every input; a broken one ends the run as
// a crash, so the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

}  // namespace cr

#endif  // CACHE_REBUILDER_FUZZ_FUZZ_INPUT_H_
