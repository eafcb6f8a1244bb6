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
#include <thread>
#include <chrono>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/worker_pool.hpp"
#include "driver/pipeline.hpp"
#include "k7_reporting/json_writer.hpp"
#include "zip_builder.hpp"

// Archive specs list only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace quellard;

TEST(WorkerPool, WorkerCountSetting) {
  const std::size_t processors = processor_count();
  EXPECT_GE(processors, 1u);
  EXPECT_EQ(worker_count_from_setting(std::nullopt), processors);
  EXPECT_EQ(worker_count_from_setting("3"), 3u);
  for (const char* bad : {"", "0", "-2", "2x", " 2", "abc"})
    EXPECT_EQ(worker_count_from_setting(bad), processors) << bad;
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

TEST(WorkerPool, SideBySideRunsEveryCallableAndReportsTheFirstFailure) {
  // The third waits for the second, as the jobs of a merge wait for what an earlier job publishes: the first
  // failing must neither keep it waiting nor stop the others.
  BatchProgress second_done;
  std::atomic<int> ran{0};
  bool waited = false;
  try {
    run_side_by_side([&] { throw std::runtime_error("first"); },
                     [&] {
                       ++ran;
                       second_done.publish(1);
                     },
                     [&] {
                       waited = second_done.wait_past(0);
                       ++ran;
                     },
                     [&] { throw std::runtime_error("fourth"); });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  EXPECT_EQ(ran.load(), 2);
  EXPECT_TRUE(waited);
  // A list made at run time, in order with one worker.
  const std::size_t workers = pool_worker_count();
  set_pool_worker_count(1);
  std::string order;
  std::vector<std::function<void()>> jobs;
  for (char c : std::string("abc")) jobs.emplace_back([&order, c] { order += c; });
  run_side_by_side(jobs);
  set_pool_worker_count(workers);
  EXPECT_EQ(order, "abc");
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

// A call that waits for its jobs helps only with calls opened after its own: a thread inside one outer job never
// starts another, which would keep the first waiting for as long as the second runs.
TEST(WorkerPool, AWaitingCallStartsNoJobOfAnOlderCall) {
  thread_local int outer_depth = 0;
  std::atomic<int> nested_starts{0};
  run_on_pool(64, [&](std::size_t) {
    if (++outer_depth > 1) ++nested_starts;
    std::atomic<bool> second_taken{false};
    run_on_pool(2, [&](std::size_t j) {
      if (j == 1) {
        second_taken = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
      }
      // A moment for another thread to take the second part, so that this call then waits for it.
      for (int spin = 0; spin < 2000 && !second_taken; ++spin) std::this_thread::yield();
    });
    --outer_depth;
  });
  EXPECT_EQ(nested_starts.load(), 0);
}

// Nor with a call of another thread opened while it waits: a job of that call, however long, would keep it waiting
// after its own jobs were done.
TEST(WorkerPool, AWaitingCallStartsNoJobOfAnotherThreadsCall) {
  if (start_pool() < 1) GTEST_SKIP() << "no worker thread";
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> waiting{false}, other_done{false};
  std::atomic<int> taken_by_caller{0};
  std::thread other([&] {
    while (!waiting) std::this_thread::yield();
    run_on_pool(16, [&](std::size_t) {
      if (std::this_thread::get_id() == caller) ++taken_by_caller;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    other_done = true;
  });
  run_on_pool(2, [&](std::size_t) {
    if (std::this_thread::get_id() == caller) return;
    // The caller's part is done: it waits for this one until the other thread's call is over.
    waiting = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!other_done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  });
  waiting = true;  // both parts ran on the caller: the other thread's call is still made
  other.join();
  EXPECT_EQ(taken_by_caller.load(), 0);
}

// A thread that ends a task takes the parts of a task still running before it starts another: the parts of a long
// task are not left to its own thread while the others start the tasks after it. (A part claimed just before the
// last task but not yet begun may look late: fewer than one per thread.)
TEST(WorkerPool, AnEndedTaskTakesRunningPartsBeforeTheNextTask) {
  const std::size_t threads = start_pool() + 1;
  if (threads < 2) GTEST_SKIP() << "no worker thread";
  const std::size_t parts = 8 * threads;
  std::atomic<std::size_t> parts_started{0};
  std::atomic<bool> last_started{false};
  std::atomic<std::size_t> late_parts{0};
  run_tasks_on_pool(threads + 1, [&](std::size_t task) {
    if (task == 0) {
      run_on_pool(parts, [&](std::size_t) {
        ++parts_started;
        if (last_started) ++late_parts;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      });
    } else if (task < threads) {
      // Ends once the parts are there to take.
      while (parts_started == 0) std::this_thread::yield();
    } else {
      last_started = true;
    }
  });
  EXPECT_EQ(parts_started.load(), parts);
  EXPECT_LT(late_parts.load(), threads);
}

// The address space capped and all of it taken but a megabyte, so that no thread can start; undone by release().
struct AddressSpaceTaken {
  rlimit saved{};
  void* filler = MAP_FAILED;
  std::size_t filler_size = 0;

  AddressSpaceTaken() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const std::size_t held = static_cast<std::size_t>(pages) * sysconf(_SC_PAGESIZE);
    // Large enough that the pool wants its workers under it.
    const std::size_t limit = held + (std::size_t{256} << 20);
    getrlimit(RLIMIT_AS, &saved);
    const rlimit tight{limit, saved.rlim_max};
    setrlimit(RLIMIT_AS, &tight);
    filler_size = limit - held - (std::size_t{1} << 20);
    filler = mmap(nullptr, filler_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  bool holds() const { return filler != MAP_FAILED; }
  // Gives the filler back, and the limit too unless keep_cap.
  void release(bool keep_cap) {
    if (filler != MAP_FAILED) munmap(filler, filler_size);
    filler = MAP_FAILED;
    if (!keep_cap) setrlimit(RLIMIT_AS, &saved);
  }
};

std::size_t threads_for_four_workers() { return std::min<std::size_t>(4, processor_count()) - 1; }

// With no worker able to start, the jobs run on the caller alone. Once memory is there again, the next start brings
// the workers. Ends the process with 0 when all of that held.
[[noreturn]] void start_workers_under_a_cap() {
  AddressSpaceTaken taken;
  const bool filled = taken.holds();
  set_pool_worker_count(4);
  const std::size_t while_tight = start_pool();
  const auto squares = parallel_map<std::size_t>(100, [](std::size_t i) { return i * i; });
  taken.release(false);
  const std::size_t after = start_pool();
  bool ok = filled && while_tight == 0 && after == threads_for_four_workers();
  for (std::size_t i = 0; i < squares.size(); ++i) ok = ok && squares[i] == i * i;
  if (!ok) std::fprintf(stderr, "workers %zu while capped, %zu after\n", while_tight, after);
  std::_Exit(ok ? 0 : 1);
}

// In a fresh process, whose pool has not started yet.
TEST(WorkerPool, RunsOnTheThreadsThereAre) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_workers_under_a_cap(), ::testing::ExitedWithCode(0), "");
}

// A feed whose stop_times.txt is cut into spans for several workers and whose checks find things to report.
std::string network_feed() {
  std::string stops = "stop_id,stop_name,stop_lat,stop_lon\n", trips = "route_id,service_id,trip_id\n",
              times = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  for (int i = 0; i < 120; ++i)
    stops += fmt::format("S{},Durak {},{:.5f},{:.5f}\n", i, i, 41 + i * 1e-3, 29 + i * 1e-3);
  for (int t = 0; t < 3000; ++t) {
    trips += fmt::format("R1,WD,T{}\n", t);
    for (int k = 0; k < 12; ++k) {
      // Every seventh trip goes back in time at its last stop.
      const int minute = k == 11 && t % 7 == 0 ? 0 : k * 3;
      times += fmt::format("T{},{:02d}:{:02d}:00,{:02d}:{:02d}:00,S{},{}\n", t, 6 + t % 16, minute, 6 + t % 16, minute,
                           (t + k * 5) % 120, k + 1);
    }
  }
  return quellard::testing::build_zip({
      {"agency.txt", "agency_name,agency_url,agency_timezone\nKent,https://a.example.org,Europe/Istanbul\n"},
      {"routes.txt", "route_id,route_short_name,route_type\nR1,1,3\n"},
      {"calendar.txt",
       "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
       "WD,1,1,1,1,1,0,0,20260101,20271231\n"},
      {"stops.txt", stops},
      {"trips.txt", trips},
      {"stop_times.txt", times},
  });
}

std::string minimal_feed() {
  return quellard::testing::build_zip(
      {{"agency.txt", "agency_name,agency_url,agency_timezone\nKent,https://a.example.org,Europe/Istanbul\n"}});
}

// A trips.txt of `rows` blank rows alone: a few kilobytes that raise some notices a row.
std::string blank_trips_feed(int rows) {
  std::string blank_rows = "route_id,service_id,trip_id\n";
  for (int i = 0; i < rows; ++i) blank_rows += ",,\n";
  return quellard::testing::build_zip({{"trips.txt", blank_rows}});
}

// A small call runs on the caller alone: what the archive inflates to decides, since a few kilobytes of blank rows can
// stand for megabytes of them.
TEST(WorkerPool, ASmallCallIsASmallArchiveOfLittleText) {
  const std::string minimal = minimal_feed();
  const std::string blank_trips = blank_trips_feed(100000);
  ASSERT_LT(blank_trips.size(), 32u << 10);
  struct Case {
    const char* what;
    std::string feed;
    bool small;
  };
  const Case cases[] = {
      {"a minimal feed", minimal, true},
      {"a small archive of 300 KB of rows", blank_trips, false},
      {"a network of 36,000 stop times", network_feed(), false},
      {"bytes that are no archive", std::string(100, 'x'), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_small_call(c.feed), c.small) << c.what;
}

// A small archive that floods with notices makes its report on the pool, and the same report.
TEST(WorkerPool, ASmallCallThatFloodsSharesItsReport) {
  struct Case {
    const char* what;
    std::string feed;
    bool shared;
  };
  const Case cases[] = {
      {"a minimal feed", minimal_feed(), false},
      {"1,000 blank trips", blank_trips_feed(1000), true},
  };
  set_pool_worker_count(4);
  for (const Case& c : cases) {
    ASSERT_TRUE(is_small_call(c.feed)) << c.what;
    const std::string on_pool = write_result_json(run_pipeline(c.feed, ValidationConfig{}, 20260315));
    const CallerOnlyScope small(true);
    const std::string judged_small = write_result_json(run_pipeline(c.feed, ValidationConfig{}, 20260315));
    EXPECT_EQ(!on_caller_only(), c.shared) << c.what;
    EXPECT_EQ(judged_small, on_pool) << c.what;
  }
  EXPECT_FALSE(on_caller_only());
}

// A call whose thread starts are all refused splits its work for the workers it was told of and runs it on the
// caller alone: the report is the one the threads give.
[[noreturn]] void report_without_threads() {
  const std::string feed = network_feed();
  const auto report = [&] { return write_result_json(run_pipeline(feed, ValidationConfig{}, 20260315)); };
  AddressSpaceTaken taken;
  const bool filled = taken.holds();
  set_pool_worker_count(4);
  const std::size_t while_tight = start_pool();
  taken.release(true);
  const std::string alone = report();
  taken.release(false);
  const std::size_t after = start_pool();
  const std::string shared = report();
  const bool ok = filled && while_tight == 0 && after == threads_for_four_workers() && alone.starts_with("{\"Ok\"") &&
                  alone == shared;
  if (!ok)
    std::fprintf(stderr, "workers %zu while capped, %zu after; reports %s\n", while_tight, after,
                 alone == shared ? "equal" : "differ");
  std::_Exit(ok ? 0 : 1);
}

TEST(WorkerPool, ReportOfACallWithoutThreadsIsTheSame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_without_threads(), ::testing::ExitedWithCode(0), "");
}
