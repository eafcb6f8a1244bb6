#pragma once
// Pages made ready before they are filled, and given back while they hold nothing.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace quellard {

// Gives `advice` for the whole pages within [p, p + bytes); a kernel without the advice leaves the pages as they are.
inline void advise_whole_pages(void* p, std::size_t bytes, int advice) {
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = (start + bytes) & ~(kPage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

// Maps the whole pages within [p, p + bytes) now, in one call, as writing them would: a fault per page costs the
// writer several times what the call does. Nothing already there changes.
inline void ready_pages(void* p, std::size_t bytes) { advise_whole_pages(p, bytes, MADV_POPULATE_WRITE); }

// Gives back the whole pages within [p, p + bytes), which read as zeros when next touched: for room that holds
// nothing, which then costs no memory until it is used.
inline void release_pages(void* p, std::size_t bytes) { advise_whole_pages(p, bytes, MADV_DONTNEED); }

}  // namespace quellard
