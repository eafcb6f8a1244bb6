// The module's own operator new and delete, kept out of its exported symbols (exports.map): every other library
// goes on using the standard ones. Large blocks go through the process's block cache; all come from malloc, so
// either pair frees what the other allocated.

#include <cstdlib>
#include <new>

#include "core/block_cache.hpp"

// Under the sanitizers the library's pair stays, so that theirs checks every allocation.
#ifndef QUELLARD_ADDRESS_SANITIZER

namespace {

using quellard::BlockCache;
using quellard::large_blocks;

void* allocate(std::size_t n) {
  for (;;) {
    void* p = n >= BlockCache::kCachedFrom ? large_blocks().take(n) : std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t n) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void release(void* p) noexcept { large_blocks().give(p); }

void release(void* p, std::size_t n) noexcept {
  if (n < BlockCache::kCachedFrom) std::free(p);
  else large_blocks().give(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t n) noexcept { release(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { release(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#endif
