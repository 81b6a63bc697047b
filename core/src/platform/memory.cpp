#include "platform/memory.h"

#include <malloc.h>

#include <cstdlib>

namespace pel::platform {

void configure_allocator() {
#ifndef _WIN32
  // A few shared by every thread: threads seldom wait on each other's allocations, and memory
  // one frees is there for the others. Left alone when the user set the limit.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
  // A fixed bound, where the allocator would otherwise raise it to the size of the largest
  // block freed so far (up to 32 MiB, and keep twice that free before trimming): after one
  // connection's large receive buffer is gone, the next one's would come from reused, resident
  // pages. Blocks of 2 MiB or more (receive buffers, libssh's grown buffers) are mapped on their
  // own and unmapped when freed; a copy's 1 MiB blocks still come from the pools.
  mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
#endif
}

void release_free_memory() {
#ifdef _WIN32
  _heapmin();
#else
  // Every pool, not only the main one: transfers allocate on many threads.
  malloc_trim(0);
#endif
}

}  // namespace pel::platform
