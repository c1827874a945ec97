// A waiting thread gives the deep part of its stack back: the pages a deep
// call left resident below the caller are out of memory afterwards, the
// thread goes on working over them, and the caller's own frames are kept.
#include "system/heap.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace cr {
namespace {

constexpr size_t kDeep = 256 * 1024;

// Fills kDeep bytes of stack below its caller and returns their sum, so
// that the compiler keeps the array and its pages are written.
__attribute__((noinline)) unsigned GoDeep(unsigned char seed) {
  volatile unsigned char deep[kDeep];
  for (size_t i = 0; i < kDeep; ++i) deep[i] = static_cast<unsigned char>(seed + i);
  unsigned sum = 0;
  for (size_t i = 0; i < kDeep; i += 4096) sum += deep[i];
  return sum;
}

unsigned Expected(unsigned char seed) {
  unsigned sum = 0;
  for (size_t i = 0; i < kDeep; i += 4096) sum += static_cast<unsigned char>(seed + i);
  return sum;
}

// Resident pages of the calling thread's stack from its lowest address up
// to `below` (exclusive).
size_t ResidentBelow(uintptr_t below) {
  pthread_attr_t attr;
  EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* low = nullptr;
  size_t size = 0;
  EXPECT_EQ(pthread_attr_getstack(&attr, &low, &size), 0);
  pthread_attr_destroy(&attr);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t bottom = reinterpret_cast<uintptr_t>(low);
  const uintptr_t top = below & ~(page - 1);
  if (top <= bottom) return 0;
  std::vector<unsigned char> in((top - bottom) / page);
  EXPECT_EQ(mincore(reinterpret_cast<void*>(bottom), top - bottom, in.data()), 0);
  size_t resident = 0;
  for (unsigned char c : in) resident += c & 1;
  return resident;
}

TEST(ReturnIdleStackTest, DeepPagesLeaveAndTheThreadGoesOn) {
  std::thread([] {
    unsigned char mine[512];
    std::memset(mine, 0x5A, sizeof mine);
    const uintptr_t here = reinterpret_cast<uintptr_t>(&mine[0]);
    ASSERT_EQ(GoDeep(3), Expected(3));
    // Everything more than 16 KB below this frame was touched by the deep
    // call only.
    const uintptr_t probe = here - 16 * 1024;
    EXPECT_GE(ResidentBelow(probe), kDeep / 4096 - 8);
    ReturnIdleStack();
    EXPECT_LE(ResidentBelow(probe), 1u);
    // The frame it was called from is as it was, and the same depth can be
    // used again at once.
    for (unsigned char c : mine) ASSERT_EQ(c, 0x5A);
    EXPECT_EQ(GoDeep(7), Expected(7));
  }).join();
}

TEST(ReturnIdleStackTest, TheFirstThreadIsLeftAlone) {
  ASSERT_EQ(GoDeep(1), Expected(1));
  ReturnIdleStack();
  EXPECT_EQ(GoDeep(2), Expected(2));
}

}  // namespace
}  // namespace cr
