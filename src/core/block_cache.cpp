/*
 * Keeps large malloc blocks for reuse, in an array ordered oldest first under one mutex. take
 * picks the closest fit, give adds at the end, and begin_call, end_work and lower_bound move the
 * limit that give keeps to.
 */
#include "core/block_cache.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace quellard {

// Each Out is declared before its lock guard and so destroyed after it, which puts these frees
// outside the lock.
BlockCache::Out::~Out() {
  for (std::size_t i = 0; i < count; ++i) std::free(blocks[i]);
}

// Needs the lock held and i below count_. Later blocks move down one place, keeping the age order.
BlockCache::Waiting BlockCache::remove(std::size_t i) {
  const Waiting w = waiting_[i];
  waiting_bytes_ -= w.usable;
  for (std::size_t j = i + 1; j < count_; ++j) waiting_[j - 1] = waiting_[j];
  --count_;
  return w;
}

void BlockCache::take_out_oldest(std::size_t bytes, Out& out) {
  std::size_t freed = 0;
  while (count_ > 0 && freed < bytes) {
    // Whole blocks go, so more than `bytes` may leave: asked for 3 MiB, blocks of 2 and 4 MiB both
    // go.
    freed += waiting_[0].usable;
    take_out(0, out);
  }
}

void* BlockCache::take(std::size_t bytes) noexcept {
  {
    std::lock_guard lock(m_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t usable = waiting_[i].usable;
      // A request of 3 MiB accepts 3 to 6 MiB, the smallest first.
      if (usable >= bytes && usable / 2 <= bytes && (best == count_ || usable < waiting_[best].usable)) best = i;
    }
    if (best < count_) return remove(best).block;
  }
  if (void* p = std::malloc(bytes)) return p;
  // Called with the lock already released, since release_all locks it again.
  release_all();
  return std::malloc(bytes);
}

void BlockCache::give(void* p) noexcept {
  if (p == nullptr) return;
  const std::size_t usable = malloc_usable_size(p);
  if (usable < kCachedFrom) {
    std::free(p);
    return;
  }
  Out out;
  std::lock_guard lock(m_);
  const std::size_t most = limit();
  // Too large to wait even alone, so nothing is pushed out for it.
  if (usable > most) {
    out.blocks[out.count++] = p;
    return;
  }
  if (count_ == kMaxWaiting) take_out(0, out);
  if (waiting_bytes_ + usable > most) take_out_oldest(waiting_bytes_ + usable - most, out);
  waiting_[count_++] = {p, usable, calls_};
  waiting_bytes_ += usable;
}

void BlockCache::begin_call(std::size_t bound) noexcept {
  Out out;
  std::lock_guard lock(m_);
  ++calls_;
  // Goes backwards because take_out shifts later entries down. A block given in call 3 survives
  // the start of call 4 and goes at that of call 5.
  for (std::size_t i = count_; i-- > 0;) {
    if (waiting_[i].call + 2 <= calls_) take_out(i, out);
  }
  bound_ = bound;
  if (waiting_bytes_ > bound_) take_out_oldest(waiting_bytes_ - bound_, out);
  working_limit_ = std::min(bound_, waiting_bytes_ + kWorkingSlack);
  working_ = true;
}

void BlockCache::end_work() noexcept {
  std::lock_guard lock(m_);
  working_ = false;
}

void BlockCache::lower_bound(std::size_t bound) noexcept {
  Out out;
  std::lock_guard lock(m_);
  bound_ = std::min(bound_, bound);
  // Lowered too, so that the working limit never exceeds the bound.
  working_limit_ = std::min(working_limit_, bound_);
  if (waiting_bytes_ > limit()) take_out_oldest(waiting_bytes_ - limit(), out);
}

void BlockCache::release_all() noexcept {
  Out out;
  std::lock_guard lock(m_);
  while (count_ > 0) take_out(count_ - 1, out);
}

std::size_t BlockCache::waiting_bytes() const {
  std::lock_guard lock(m_);
  return waiting_bytes_;
}

BlockCache& large_blocks() {
  // Never destroyed, as blocks are given back until the process's last destructor has run; made in place, as the
  // first use may be where nothing may throw.
  alignas(BlockCache) static unsigned char storage[sizeof(BlockCache)];
  static BlockCache* cache = [] {
    auto* made = ::new (static_cast<void*>(storage)) BlockCache(BlockCache::kProcessBound);
    pthread_atfork([] { large_blocks().hold(); }, [] { large_blocks().let_go(); }, [] { large_blocks().let_go(); });
    return made;
  }();
  return *cache;
}

}  // namespace quellard
