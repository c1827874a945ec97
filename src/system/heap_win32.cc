#include "system/heap.h"

#include <malloc.h>

namespace cr {

// The C runtime's heap gives its free blocks back to the process heap.
void ReturnFreeHeap() { _heapmin(); }

// The C runtime's heap is the system's; nothing here to set.
void MergeFreedBlocksAtOnce() {}

// The C runtime's threads share one heap.
void LimitThreadHeaps(int /*heaps*/) {}

// A thread's stack is committed as it grows and stays committed; nothing
// here gives it back.
void ReturnIdleStack() {}

}  // namespace cr
