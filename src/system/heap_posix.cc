#include "system/heap.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace cr {

void ReturnFreeHeap() { malloc_trim(0); }

void MergeFreedBlocksAtOnce() { mallopt(M_MXFAST, 0); }

void LimitThreadHeaps(int heaps) {
  if (heaps >= 1) mallopt(M_ARENA_MAX, heaps);
}

namespace {

// What is kept below the caller's frame: the wait's own calls run there.
constexpr uintptr_t kKeptBelowFrame = 2 * 1024;

// The lowest usable address of the calling thread's stack, looked up once
// per thread; 0 on the first thread (whose stack the system grows on
// demand and describes only through /proc) or if it cannot be told.
uintptr_t StackFloor() {
  thread_local uintptr_t floor = 1;
  if (floor != 1) return floor;
  floor = 0;
  if (getpid() == gettid()) return floor;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return floor;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) floor = reinterpret_cast<uintptr_t>(low);
  pthread_attr_destroy(&attr);
  return floor;
}

}  // namespace

void ReturnIdleStack() {
  const uintptr_t floor = StackFloor();
  if (floor == 0) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (frame < floor + kKeptBelowFrame + page) return;
  const uintptr_t top = (frame - kKeptBelowFrame) & ~(page - 1);
  const uintptr_t bottom = (floor + page - 1) & ~(page - 1);
  if (top <= bottom) return;
  // Failure only leaves the pages where they were.
  madvise(reinterpret_cast<void*>(bottom), top - bottom, MADV_DONTNEED);
}

}  // namespace cr
