#pragma once
// Large blocks kept across calls, so that a process validating feed after feed maps their pages once.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define QUELLARD_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELLARD_ADDRESS_SANITIZER 1
#endif
#endif

namespace quellard {

// Blocks of malloc's of kCachedFrom bytes or more. Each is mapped on its own and, freed, unmapped: the next call
// faulted in its pages anew, a good part of a call with a long report. Given back here, a block waits for a later
// request of about its size instead, the oldest let go past `bound` bytes waiting. A call then takes no more fresh
// memory than it did, and what it holds above what it held before the call is no more than it was; the process
// holds up to `bound` bytes more between calls, and only blocks the last call or the one before it let go.
class BlockCache {
 public:
  static constexpr std::size_t kCachedFrom = std::size_t{1} << 20;

  static constexpr std::size_t kMaxWaiting = 64;
  // Enough for a few blocks a call lets go and takes again while it works.
  static constexpr std::size_t kWorkingSlack = std::size_t{8} << 20;
  // Enough for the large blocks of a medium feed's whole call, its report and notice lists with tens of thousands of
  // findings among them (the operator profile's come to about 90 MiB; with half that, 5,000 of its pages were
  // faulted in anew each call), small beside the peak of a feed large enough to fill it. None under the address
  // sanitizer, which catches a use of a block after it is let go only if it is freed.
#ifdef QUELLARD_ADDRESS_SANITIZER
  static constexpr std::size_t kProcessBound = 0;
#else
  static constexpr std::size_t kProcessBound = std::size_t{128} << 20;
#endif
  // Beside the str of a long report (a flood of findings), made once the run's working data is let go so that the
  // two are never resident together: enough for the report and notice lists of such a flood. Kept to the whole
  // bound, the blocks let go while the report was written raised the peak of the flood profiles by 60-90 MB.
  static constexpr std::size_t kBesideLongText = std::min(kProcessBound, std::size_t{64} << 20);

  explicit BlockCache(std::size_t bound) : bound_(bound) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() { release_all(); }

  // A block from malloc of at least `bytes`: a waiting one of up to twice that, else a new one. Null when malloc
  // has none, even once every waiting block is let go.
  void* take(std::size_t bytes) noexcept;
  // Takes back a block from malloc, whoever allocated it: a large one waits, any other is freed.
  void give(void* p) noexcept;
  // Frees every waiting block.
  void release_all() noexcept;
  // At the start of a call: lets go of the blocks that waited through the whole call before it, then of the oldest
  // until no more than `bound` bytes wait, and keeps to `bound` from now on. Until `end_work`, no more than
  // kWorkingSlack bytes beyond what waits now wait: a block the call lets go while it still builds (a chunk's rows,
  // an entry's text) would otherwise stay resident beside what it builds next and raise its peak by up to `bound`.
  void begin_call(std::size_t bound) noexcept;
  // The call has built its result: what it lets go from now on may wait, up to the bound, for the next call.
  void end_work() noexcept;
  // Keeps to `bound` for the rest of the call, if lower, letting go of the oldest blocks beyond it now.
  void lower_bound(std::size_t bound) noexcept;
  std::size_t waiting_bytes() const;

  // Around fork(): the cache is held while the process forks, so that no thread's change of it is half made in the
  // child, whose copy of the lock no thread would ever let go.
  void hold() { m_.lock(); }
  void let_go() { m_.unlock(); }

 private:
  struct Waiting {
    void* block = nullptr;
    std::size_t usable = 0;
    std::uint64_t call = 0;  // begin_call's count when it was given back
  };
  // Blocks taken out of the cache, freed once its lock is let go: unmapping one holds up every thread that waits.
  struct Out {
    std::array<void*, kMaxWaiting + 1> blocks{};
    std::size_t count = 0;
    ~Out();
  };
  Waiting remove(std::size_t i);
  void take_out(std::size_t i, Out& out) { out.blocks[out.count++] = remove(i).block; }
  // Takes the oldest waiting blocks out until `bytes` of them are out or none waits.
  void take_out_oldest(std::size_t bytes, Out& out);

  // The most that may wait now: the bound, or less while a call works.
  std::size_t limit() const { return working_ ? working_limit_ : bound_; }

  std::size_t bound_;
  std::size_t working_limit_ = 0;
  bool working_ = false;
  mutable std::mutex m_;
  std::array<Waiting, kMaxWaiting> waiting_{};  // oldest first
  std::size_t count_ = 0;
  std::size_t waiting_bytes_ = 0;
  std::uint64_t calls_ = 0;
};

// The process's cache of the module's large blocks; held around every fork().
BlockCache& large_blocks();

}  // namespace quellard
