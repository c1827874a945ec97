// Giving the heap's free memory, and a waiting thread's idle stack, back
// to the system.
#ifndef CACHE_REBUILDER_SYSTEM_HEAP_H_
#define CACHE_REBUILDER_SYSTEM_HEAP_H_

namespace cr {

// Returns the free pages the C library's heap still holds to the system,
// so that a process that waits minutes between runs (watch, serve) keeps
// only what it uses while it waits. A run over a large sitemap frees most
// of what it held, but the heap keeps those pages mapped for reuse. Costs
// a walk of the heap: call it once after a run, not per request.
void ReturnFreeHeap();

// Caps the number of heaps the C library keeps for the threads of the
// process at `heaps`. Each heap holds free memory of its own, and by
// default a heap is made for every thread that finds the others busy, up
// to eight per core; a process of many threads that mostly wait (serve,
// a thread per site) then keeps that free memory many times over. Call it
// before the threads start.
void LimitThreadHeaps(int heaps);

// Has the C library's heap merge a freed small block with its free
// neighbours when it is freed (past the few each thread keeps at hand for
// reuse), instead of holding it in quick lists that are swept and merged
// all at once whenever a larger block is asked for or freed. A request
// goes through a few hundred small blocks (most of them the HTTP
// library's) and a few large ones, so the sweep came every request and
// cost more than the merging it put off. Call it once, before the first
// request.
void MergeFreedBlocksAtOnce();

// Returns the pages of the calling thread's stack below the caller's frame
// (less a few kilobytes for the calls it is about to make) to the system.
// A thread that spends most of its life waiting between short bursts of
// deep work (a request goes deep into the HTTP library) otherwise keeps
// the deepest stack it ever touched resident while it waits; with a
// thread per site that is most of the daemon's stack memory. The pages
// come back zeroed on the next touch. Costs a system call, and a few page
// faults later: call it before a wait of a sizeable fraction of a second,
// not per request. Does nothing on the process's first thread, and where
// the system has no such call.
void ReturnIdleStack();

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_HEAP_H_
