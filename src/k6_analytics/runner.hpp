#pragma once
// The pieces of the K6 runner: skip names, the task list, the batches on the worker pool and the join.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

// Above this many stop_times rows only kBigFeedBatchSize tasks run at once, to bound the memory they hold.
inline constexpr std::uint64_t kBigFeedStopTimesRows = 15000000;
inline constexpr std::size_t kBigFeedBatchSize = 3;

// One analytics task: its name (timer and skip name) and a call that only reads borrowed inputs; or, instead of
// `run`, `run_lists`, whose lists are joined in their order as if one. `finish`, when set, fills in the task's
// lists once every task has run, when the others' working data is gone, or defers what it counted.
struct K6Task {
  std::string_view name;
  std::function<NoticeList()> run;
  std::function<std::vector<NoticeList>()> run_lists = {};
  std::function<std::vector<DeferredFindings>(std::vector<NoticeList>&)> finish = {};
};

// What the tasks may borrow; every reference outlives the tasks.
struct K6Inputs {
  const k2::FeedTables& feed;
  const k5::DerivedData& derived;
  const ValidationConfig& config;
  const std::uint32_t& today;
  const FileAvailability& availability;
  const K6Index& index;
  const ShapeIndex& shapes;
  const RailIndex& rail;
};

// The tasks that can run, in task order. Appended to `skipped_checks`: the names of the sub-checks that cannot run
// inside tasks that do, in task order, then the names of the tasks left out.
std::vector<K6Task> create_k6_tasks(const K6Inputs& inputs, std::vector<std::string>& skipped_checks);

// How many tasks run at once: all of them, unless stop_times.txt has more than kBigFeedStopTimesRows rows.
std::size_t k6_batch_size(std::uint64_t stop_times_rows, std::size_t task_count);

// Calls the task and moves its notice lists into `slot`.
void run_k6_task_job(const K6Task& task, std::vector<NoticeList>& slot);

// Runs one batch on the worker pool, slot i for task i, and returns when all have finished; rethrows the first
// failure (in task order) once the whole batch is done.
void run_k6_batches(std::span<const K6Task> batch, std::span<std::vector<NoticeList>> slots);

// The tasks' notice lists in task order, batch after batch of `batch_size` (a task that gives several lists
// gives them in their order), the tasks' finishing work done after the last batch; no later batch runs after a
// failure.
// With `deferred`, the findings the finishing work defers are added there (their list counted among all the lists)
// rather than written into their list.
std::vector<NoticeList> run_k6_tasks(std::span<const K6Task> tasks, std::size_t batch_size,
                                     std::vector<DeferredFindings>* deferred = nullptr);

// Every id rewritten "k6/" + rule + "#" + position from 1, counted across the lists in order, the deferred findings
// in their places after their list (ordered by list); they learn how many findings come before them.
void number_k6_notices(std::vector<NoticeList>& lists, std::span<DeferredFindings> deferred = {});

// The lists joined in order, numbered as by number_k6_notices.
std::vector<Notice> join_k6_notices(std::vector<NoticeList> slots);

}  // namespace quellard::k6
