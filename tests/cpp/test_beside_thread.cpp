// A thread beside the stages: its work runs once, with what it was given, and is over when the thread is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/beside_thread.hpp"

namespace quellard {
namespace {

TEST(BesideThread, WorkIsOverOnceTheThreadIsDestroyed) {
  std::atomic<int> runs{0};
  {
    // Work that takes what it frees by move, as the freeing threads do.
    auto held = std::make_unique<std::vector<int>>(1000, 7);
    const BesideThread thread([&runs, held = std::move(held)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      held.reset();
      runs.fetch_add(1);
    });
  }
  EXPECT_EQ(runs.load(), 1);
}

TEST(BesideThread, MovedTheThreadIsJoinedOnceByItsLastHolder) {
  std::atomic<int> runs{0};
  {
    BesideThread first([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      runs.fetch_add(1);
    });
    const BesideThread last(std::move(first));
  }
  EXPECT_EQ(runs.load(), 1);

  // Assigned over, a thread is joined before it takes the other's.
  std::atomic<int> assigned{0};
  {
    BesideThread a([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      assigned.fetch_add(1);
    });
    a = BesideThread([&] { assigned.fetch_add(10); });
    EXPECT_EQ(assigned.load() % 10, 1);
  }
  EXPECT_EQ(assigned.load(), 11);
}

}  // namespace
}  // namespace quellard
