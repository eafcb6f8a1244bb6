// The cache of large blocks: what it hands out again, what it lets go, and what it holds between calls.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/block_cache.hpp"

namespace quellard {
namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;
constexpr std::size_t kBound = 64 * kMB;

TEST(BlockCache, ABlockGivenBackServesALaterRequestOfAboutItsSize) {
  struct Case {
    std::size_t given, asked;
    bool served;
  };
  const Case cases[] = {
      {4 * kMB, 4 * kMB, true},            // the same size
      {4 * kMB, 3 * kMB, true},            // smaller
      {4 * kMB, 2 * kMB + kMB / 2, true},  // up to twice the request
      {4 * kMB, kMB + kMB / 2, false},     // more than twice the request: it would hold the rest idle
      {4 * kMB, 5 * kMB, false},           // too small
  };
  for (const Case& c : cases) {
    BlockCache cache(kBound);
    void* given = cache.take(c.given);
    ASSERT_NE(given, nullptr);
    cache.give(given);
    void* taken = cache.take(c.asked);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken == given, c.served) << c.given << " " << c.asked;
    std::free(taken);
  }
}

TEST(BlockCache, TheBestFittingBlockIsTakenAndSmallBlocksAreNotHeld) {
  BlockCache cache(kBound);
  void* large = cache.take(6 * kMB);
  void* fitting = cache.take(3 * kMB);
  cache.give(large);
  cache.give(fitting);
  cache.give(std::malloc(4096));
  EXPECT_GE(cache.waiting_bytes(), 9 * kMB);
  EXPECT_LT(cache.waiting_bytes(), 10 * kMB);
  void* taken = cache.take(3 * kMB);
  EXPECT_EQ(taken, fitting);
  std::free(taken);
}

TEST(BlockCache, NoMoreThanTheBoundWaitsAndTheOldestGoFirst) {
  BlockCache cache(10 * kMB);
  void* first = cache.take(4 * kMB);
  void* second = cache.take(4 * kMB);
  void* third = cache.take(4 * kMB);
  cache.give(first);
  cache.give(second);
  cache.give(third);
  EXPECT_LE(cache.waiting_bytes(), 10 * kMB);
  void* a = cache.take(4 * kMB);
  void* b = cache.take(4 * kMB);
  EXPECT_TRUE((a == second && b == third) || (a == third && b == second));
  std::free(a);
  std::free(b);
  // A block larger than the bound never waits.
  cache.give(cache.take(12 * kMB));
  EXPECT_EQ(cache.waiting_bytes(), 0u);
}

TEST(BlockCache, BlocksLastFromTheCallBeforeTheLastOneAreLetGo) {
  BlockCache cache(kBound);
  cache.begin_call(kBound);
  cache.end_work();
  cache.give(cache.take(2 * kMB));
  cache.begin_call(kBound);
  EXPECT_GE(cache.waiting_bytes(), 2 * kMB);  // for the call after the one that let it go
  cache.end_work();
  cache.give(cache.take(8 * kMB));
  cache.begin_call(kBound);
  // The first waited through the whole call before; the second only ends the last one.
  EXPECT_GE(cache.waiting_bytes(), 8 * kMB);
  EXPECT_LT(cache.waiting_bytes(), 9 * kMB);
  // No bound (a process under an address-space cap): nothing waits, nothing is kept.
  cache.begin_call(0);
  EXPECT_EQ(cache.waiting_bytes(), 0u);
  cache.give(cache.take(2 * kMB));
  EXPECT_EQ(cache.waiting_bytes(), 0u);
}

// What a call lets go while it builds would stay resident beside what it builds next: it waits only up to the slack
// beyond what waited when the call began; what it lets go once its result is built waits up to the bound.
TEST(BlockCache, WhileACallWorksTheBlocksItLetsGoRaiseItsPeakByTheSlackAtMost) {
  constexpr std::size_t kSlack = BlockCache::kWorkingSlack;
  BlockCache cache(kBound);
  cache.begin_call(kBound);
  cache.end_work();
  cache.give(cache.take(16 * kMB));  // kept by the call before
  const std::size_t kept = cache.waiting_bytes();
  cache.begin_call(kBound);
  void* reused = cache.take(16 * kMB);  // the call maps nothing new for it...
  EXPECT_EQ(cache.waiting_bytes(), 0u);
  cache.give(reused);  // ...and may let it wait again
  EXPECT_EQ(cache.waiting_bytes(), kept);
  void* built[8];
  for (void*& block : built) block = cache.take(2 * kMB);
  for (void* block : built) cache.give(block);
  EXPECT_LE(cache.waiting_bytes(), kept + kSlack);
  EXPECT_GE(cache.waiting_bytes(), kSlack);
  // Measured from what waits now: whether the blocks come from the heap or are mapped, their usable sizes run past
  // the slack by a few bytes or kilobytes, and the oldest, the kept block, may have gone for them.
  const std::size_t after_work = cache.waiting_bytes();
  cache.end_work();
  for (int i = 0; i < 8; ++i) cache.give(std::malloc(4 * kMB));
  EXPECT_GE(cache.waiting_bytes(), after_work + 32 * kMB);
  EXPECT_LE(cache.waiting_bytes(), kBound);
}

// Beside a long text's str the cache holds less: the oldest blocks beyond the lower bound go at once, later ones wait
// only within it, and the next call keeps to the whole bound again.
TEST(BlockCache, ALowerBoundForTheRestOfTheCallLetsTheOldestGoNow) {
  BlockCache cache(kBound);
  cache.begin_call(kBound);
  cache.end_work();
  void* blocks[6];
  for (void*& block : blocks) block = cache.take(8 * kMB);
  for (void* block : blocks) cache.give(block);
  EXPECT_GE(cache.waiting_bytes(), 48 * kMB);
  cache.lower_bound(20 * kMB);
  EXPECT_LE(cache.waiting_bytes(), 20 * kMB);
  EXPECT_GE(cache.waiting_bytes(), 16 * kMB);
  void* newest = cache.take(8 * kMB);
  EXPECT_TRUE(newest == blocks[4] || newest == blocks[5]);
  cache.give(newest);
  cache.give(cache.take(8 * kMB * 3));  // larger than the lower bound: never waits
  EXPECT_LE(cache.waiting_bytes(), 20 * kMB);
  cache.lower_bound(kBound);  // never raised
  for (int i = 0; i < 4; ++i) cache.give(std::malloc(8 * kMB));
  EXPECT_LE(cache.waiting_bytes(), 20 * kMB);
  cache.begin_call(kBound);
  cache.end_work();
  for (int i = 0; i < 4; ++i) cache.give(std::malloc(8 * kMB));
  EXPECT_GE(cache.waiting_bytes(), 32 * kMB);
}

TEST(BlockCache, AProcessForkedWhileAnotherThreadUsesTheCacheCanUseItToo) {
#ifdef QUELLARD_ADDRESS_SANITIZER
  // The sanitizer's own allocator is not held across fork(): a child forked while the other thread was in its
  // malloc waits on that lock for ever. Its cache holds nothing anyway.
  GTEST_SKIP() << "the address sanitizer's allocator does not survive fork()";
#endif
  BlockCache& cache = large_blocks();
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) cache.give(cache.take(2 * kMB));
  });
  bool all_exited = true;
  for (int k = 0; k < 20 && all_exited; ++k) {
    const pid_t child = fork();
    if (child == 0) {
      cache.give(cache.take(2 * kMB));
      _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    // A child stuck on a lock no thread of it holds would never end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    all_exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  stop.store(true);
  busy.join();
  EXPECT_TRUE(all_exited);
}

}  // namespace
}  // namespace quellard
