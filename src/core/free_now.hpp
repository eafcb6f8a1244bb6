#pragma once
// Letting go of a container's memory where it is no longer needed.

#include <atomic>
#include <cstddef>

#include <sys/resource.h>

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

// Under an address-space limit memory kept for a later call could be the memory a call lacks: none is kept.
inline bool under_an_address_space_cap() {
  rlimit cap{};
  return getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY;
}

// Free heap memory set aside on purpose for the next call (the room where the str of a long report is made), which
// the heaps keep beside what they keep for it otherwise.
inline std::atomic<std::size_t>& heap_room_bytes() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}

// Free memory the tops of the threads' heaps may keep for the next call (what each thread last freed there), which
// the heaps keep beside what they keep for it otherwise; 0 while every top is given back as it is freed.
inline std::atomic<std::size_t>& heap_tops_kept_bytes() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}

}  // namespace quellard
