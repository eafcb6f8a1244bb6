#pragma once
// Letting go of a container's memory where it is no longer needed.

#include <cstddef>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quellard {

// Frees what `container` holds, now. `container = {}` does not: it picks the assignment from an initializer list,
// which empties the container and keeps its memory until it is destroyed.
template <class Container>
void free_now(Container& container) {
  Container().swap(container);
}

// Gives the free pages of every thread's heap back to the system: memory a thread freed stays resident in its own
// heap, out of reach of the others, until then. Only glibc has the call.
inline void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// The memory the heaps hold free, resident or given back already; 0 where the allocator does not tell.
inline std::size_t heap_free_bytes() {
#ifdef __GLIBC__
  return mallinfo2().fordblks;
#else
  return 0;
#endif
}

}  // namespace quellard
