#include "system/heap.h"

#include <malloc.h>

namespace cr {

// The C runtime's heap gives its free blocks back to the process heap.
void ReturnFreeHeap() { _heapmin(); }

}  // namespace cr
