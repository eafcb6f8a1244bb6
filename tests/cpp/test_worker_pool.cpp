#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numeric>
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

// A job that runs jobs of its own gets them done by whichever threads are free, at any depth.
TEST(WorkerPool, NestedJobsFinish) {
  std::vector<std::uint64_t> sums(6, 0);
  run_on_pool(sums.size(), [&](std::size_t i) {
    const auto parts = parallel_map<std::uint64_t>(50, [&](std::size_t j) {
      const auto inner = parallel_map<std::uint64_t>(20, [&](std::size_t k) { return i * 1000 + j * 20 + k; });
      return std::accumulate(inner.begin(), inner.end(), std::uint64_t{0});
    });
    sums[i] = std::accumulate(parts.begin(), parts.end(), std::uint64_t{0});
  });
  for (std::size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], i * 1000 * 1000 + 999 * 1000 / 2) << i;
}

// With the address space capped and all but a little of it taken, no worker can start: the jobs run on the caller
// alone. Once memory is there again, the next start brings the workers. Ends the process with 0 when all of that held.
[[noreturn]] void start_workers_under_a_cap() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const std::size_t held = static_cast<std::size_t>(pages) * sysconf(_SC_PAGESIZE);
  // Large enough that the pool wants its workers under it.
  const std::size_t limit = held + (std::size_t{256} << 20);
  rlimit cap{};
  getrlimit(RLIMIT_AS, &cap);
  const rlimit tight{limit, cap.rlim_max};
  setrlimit(RLIMIT_AS, &tight);
  const std::size_t filler_size = limit - held - (std::size_t{1} << 20);
  void* filler = mmap(nullptr, filler_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  set_pool_worker_count(4);
  const std::size_t while_tight = start_pool();
  const auto squares = parallel_map<std::size_t>(100, [](std::size_t i) { return i * i; });
  if (filler != MAP_FAILED) munmap(filler, filler_size);
  setrlimit(RLIMIT_AS, &cap);
  const std::size_t after = start_pool();
  bool ok = filler != MAP_FAILED && while_tight == 0 && after == std::min<std::size_t>(4, processor_count()) - 1;
  for (std::size_t i = 0; i < squares.size(); ++i) ok = ok && squares[i] == i * i;
  if (!ok) std::fprintf(stderr, "workers %zu while capped, %zu after\n", while_tight, after);
  std::_Exit(ok ? 0 : 1);
}

// In a fresh process, whose pool has not started yet.
TEST(WorkerPool, RunsOnTheThreadsThereAre) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_workers_under_a_cap(), ::testing::ExitedWithCode(0), "");
}
