#include "system/heap.h"

#include <malloc.h>

namespace cr {

void ReturnFreeHeap() { malloc_trim(0); }

}  // namespace cr
