#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/worker_pool.hpp"

using namespace quellard;

TEST(WorkerPool, WorkerCountSetting) {
  const std::size_t processors = processor_count();
  EXPECT_GE(processors, 1u);
  EXPECT_EQ(worker_count_from_setting(std::nullopt), processors);
  EXPECT_EQ(worker_count_from_setting("3"), 3u);
  for (const char* bad : {"", "0", "-2", "2x", " 2", "abc"}) EXPECT_EQ(worker_count_from_setting(bad), processors) << bad;
  EXPECT_EQ(worker_count_from_setting("99999999999999999999"), processors);
  EXPECT_EQ(worker_count_from_setting("100000"), 4096u);
}

TEST(WorkerPool, ResultsInInputOrder) {
  for (std::size_t n : {0u, 1u, 2u, 37u}) {
    const auto out = parallel_map<std::string>(n, [](std::size_t i) { return std::to_string(i * i); });
    ASSERT_EQ(out.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], std::to_string(i * i));
  }
}

TEST(WorkerPool, FirstFailureInIndexOrderReachesTheCaller) {
  std::atomic<int> ran{0};
  try {
    run_on_pool(16, [&](std::size_t i) {
      ++ran;
      if (i == 5 || i == 11) throw std::runtime_error("job " + std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "job 5");
  }
  // Every job ran: a failing job does not stop the others.
  EXPECT_EQ(ran.load(), 16);
  EXPECT_THROW(run_on_pool(1, [](std::size_t) { throw std::bad_alloc(); }), std::bad_alloc);
}

// Long enough lists take the path that sorts runs side by side and merges them.
TEST(WorkerPool, SortOnPoolMatchesStdSort) {
  for (std::size_t n : {0u, 1u, 1000u, 40000u, 250001u}) {
    std::vector<std::uint64_t> v(n);
    std::uint64_t x = 88172645463325252ull;
    for (auto& e : v) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      e = x;
    }
    std::vector<std::uint64_t> expected = v;
    std::sort(expected.begin(), expected.end());
    quellard::sort_on_pool(v, std::less<>());
    EXPECT_EQ(v, expected) << n;
  }
}
