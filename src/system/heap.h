// Giving the heap's free memory back to the system.
#ifndef CACHE_REBUILDER_SYSTEM_HEAP_H_
#define CACHE_REBUILDER_SYSTEM_HEAP_H_

namespace cr {

// Returns the free pages the C library's heap still holds to the system,
// so that a process that waits minutes between runs (watch, serve) keeps
// only what it uses while it waits. A run over a large sitemap frees most
// of what it held, but the heap keeps those pages mapped for reuse. Costs
// a walk of the heap: call it once after a run, not per request.
void ReturnFreeHeap();

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_HEAP_H_
