// How the process's memory allocator is set up, and giving memory it no longer uses back to the
// system.
#pragma once

namespace pel::platform {

// Called first thing at start-up, before any thread: the allocator keeps few pools, so memory
// freed by one thread is there for the others instead of sitting in a pool of its own (each
// connection and every worker would otherwise get a pool, and a large copy leaves each of them
// holding the pieces it passed through), and large blocks go back to the system when freed.
void configure_allocator();

// Hands the allocator's free pages back to the system. After a large copy the buffers it used
// are free but stay counted against the process until the allocator is asked.
void release_free_memory();

}  // namespace pel::platform
