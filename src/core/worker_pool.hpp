#pragma once
// The process-wide pool of worker threads, started early (at import) and kept for the life of the process.
#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quellard {

// The environment variable that sets the number of workers of the pool.
inline constexpr std::string_view kWorkersEnvVar = "QUELLARD_WORKERS";

// The number of logical processors the system reports, or 4 when it reports none.
std::size_t processor_count();

// The worker count for a setting of the environment variable: a positive decimal number taken as it is, else
// the processor count.
std::size_t worker_count_from_setting(std::optional<std::string_view> setting);

// The number of workers of the pool: the setting read once, on first use, unless set_pool_worker_count changed it.
// Work is split by this number, never by the threads that are running, so a report does not depend on how many
// threads the system gave.
std::size_t pool_worker_count();

// Sets the number of workers for the rest of the process and starts the threads it needs (for tests and fuzzing).
void set_pool_worker_count(std::size_t n);

// Starts the worker threads not yet running, and gives the calling thread and each new one every thread-local block
// they will use; returns the number of worker threads besides the caller. A thread the system refuses is left out:
// the jobs run on the threads there are, down to the caller alone. Cheap once the threads are running.
std::size_t start_pool();

// Runs job(i) for every i in [0, n) on the pool and returns when all have finished. Each job's exception is
// caught on its own thread; the first of them in index order is then rethrown on the caller's thread.
void run_on_pool(std::size_t n, const std::function<void(std::size_t)>& job);

// As run_on_pool, for a stage's tasks that open batches of their own: a thread that ends one of them first helps
// with the batches opened since (the parts of the tasks running), newest first, and only then claims the next, so
// that a long task split in parts is not left to its own thread while the others start tasks not yet claimed. Not
// for the jobs of one task, which the task waits for: a thread would go off to other work between two of them.
void run_tasks_on_pool(std::size_t n, const std::function<void(std::size_t)>& job);

// While it lives, every run_on_pool of the thread that made it runs its jobs on that thread alone, in index order,
// as the pool does when the system gives it no thread: a call too small to pay for waking the workers. Work is
// still split by pool_worker_count(), so the report is the same.
class CallerOnlyScope {
 public:
  explicit CallerOnlyScope(bool on);
  ~CallerOnlyScope();
  CallerOnlyScope(const CallerOnlyScope&) = delete;
  CallerOnlyScope& operator=(const CallerOnlyScope&) = delete;

 private:
  bool before_;
};

// Whether this thread's run_on_pool runs its jobs on this thread alone.
bool on_caller_only();
// Hands the rest of the call under this thread's CallerOnlyScope to the pool: a call judged small by its archive
// that floods with findings has work to share after all. The scope still restores what was before it.
void leave_caller_only();

// Runs every job of `jobs` on the pool, side by side, and returns when all have finished; with one worker they run
// in the order given. A job's exception waits for the others to finish and is then rethrown as run_on_pool does.
void run_side_by_side(std::span<const std::function<void()>> jobs);

// The same for a few callables named in place.
template <class... Jobs>
  requires(sizeof...(Jobs) > 1 && (std::invocable<Jobs&> && ...))
void run_side_by_side(Jobs&&... jobs) {
  const std::function<void()> list[] = {std::function<void()>(std::ref(jobs))...};
  run_side_by_side(std::span<const std::function<void()>>(list));
}

// A count that jobs of one batch publish and other jobs of the same batch wait on. A job that fails abandons the
// counts it would have published: a waiter that outlived it would keep the batch, and the caller holding the
// interpreter lock, waiting forever.
class BatchProgress {
 public:
  explicit BatchProgress(std::size_t start = 0) : done_(start) {}

  void publish(std::size_t count) {
    done_.store(count, std::memory_order_release);
    done_.notify_all();
  }
  void abandon() { publish(kAbandoned); }

  // Waits until the count passes `past`; false when it was abandoned instead, and the waiter has to give up.
  bool wait_past(std::size_t past) const {
    std::size_t now;
    while ((now = done_.load(std::memory_order_acquire)) <= past) done_.wait(now, std::memory_order_acquire);
    return now != kAbandoned;
  }

  // Runs f, abandoning the count when f throws.
  template <class F>
  void run_or_abandon(F&& f) {
    try {
      f();
    } catch (...) {
      abandon();
      throw;
    }
  }

 private:
  static constexpr std::size_t kAbandoned = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> done_;
};

// f(i) for every i in [0, n), computed on the pool, in index order.
template <class R, class F>
std::vector<R> parallel_map(std::size_t n, F&& f) {
  std::vector<std::optional<R>> slots(n);
  run_on_pool(n, [&](std::size_t i) { slots[i].emplace(f(i)); });
  std::vector<R> out;
  out.reserve(n);
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

// Sorts `v` by `less` on the pool: runs sorted side by side, then merged pairwise. The order among equal elements
// is unspecified, as with std::sort; elements that are never equal come out exactly as std::sort leaves them.
template <class T, class Less>
void sort_on_pool(std::vector<T>& v, Less less) {
  constexpr std::size_t kPerRun = std::size_t{1} << 14;
  const std::size_t runs = std::min<std::size_t>(16, v.size() / kPerRun);
  if (runs < 2) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(runs + 1);
  for (std::size_t i = 0; i <= runs; ++i) bounds[i] = v.size() * i / runs;
  run_on_pool(runs, [&](std::size_t i) { std::sort(v.begin() + bounds[i], v.begin() + bounds[i + 1], less); });
  for (std::size_t width = 1; width < runs; width *= 2) {
    run_on_pool((runs + 2 * width - 1) / (2 * width), [&](std::size_t j) {
      const std::size_t lo = 2 * width * j, mid = std::min(lo + width, runs), hi = std::min(lo + 2 * width, runs);
      if (mid < hi) std::inplace_merge(v.begin() + bounds[lo], v.begin() + bounds[mid], v.begin() + bounds[hi], less);
    });
  }
}

}  // namespace quellard
