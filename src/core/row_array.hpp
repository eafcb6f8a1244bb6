#pragma once
// The allocator of the arrays that hold one entry per stop_times row, tens of megabytes each.
#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/block_cache.hpp"

namespace quellard {

// A large array is mapped on its own, so that letting it go gives its pages back at once rather than leaving them
// to the heap of the thread that filled it; and growing an array leaves the new entries unset, so that pages are
// first touched by the jobs that fill them. The pieces of a file can then be joined into one array without ever
// holding the whole twice. Only for entries that are plain data, each written before it is read.
template <class T>
class RowArrayAllocator {
 public:
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));  // the cache's blocks are malloc's
  using value_type = T;

  RowArrayAllocator() = default;
  template <class U>
  RowArrayAllocator(const RowArrayAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMapped) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    if (bytes >= BlockCache::kCachedFrom) {
      if (void* p = large_blocks().take(bytes)) return static_cast<T*>(p);
      throw std::bad_alloc();
    }
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMapped) {
      ::operator delete(p, std::align_val_t{alignof(T)});
      return;
    }
    if (bytes >= BlockCache::kCachedFrom) large_blocks().give(p);
    else ::munmap(p, bytes);
  }

  // resize() leaves new entries as they are; every other construction is the usual one.
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class A, class... Rest>
  void construct(U* p, A&& a, Rest&&... rest) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<Rest>(rest)...);
  }

  friend bool operator==(const RowArrayAllocator&, const RowArrayAllocator&) { return true; }

 private:
  // Low enough that the rows of a large file's chunks, parsed in spans of 1 MiB, are mapped too: held on the heaps
  // of the parse's threads, they stayed there beside the joined rows.
  static constexpr std::size_t kMapped = std::size_t{64} << 10;
};

template <class T>
using RowArray = std::vector<T, RowArrayAllocator<T>>;

}  // namespace quellard
