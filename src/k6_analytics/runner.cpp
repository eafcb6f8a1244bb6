// Stage K6: the shared indexes, the tasks that can run, their batches on the worker pool and the join.
#include "k6_analytics/runner.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <memory>

#include "core/free_now.hpp"
#include "core/notice_cap.hpp"
#include "core/worker_pool.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/quality/feed_checks.hpp"
#include "k6_analytics/quality/network_checks.hpp"
#include "k6_analytics/quality/route_trip_checks.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"

namespace quellard::k6 {

namespace {

// The order the tasks are claimed in: those that run mostly on one thread, longest first, then the ones split in
// parts, the longest setup first. A thread that ends a task takes the parts of the tasks running before it claims
// another, so a task on one thread claimed after the split ones would start only once no part is left, and end
// the stage alone; the parts of the split ones fill in around the others.
constexpr std::string_view kStartFirst[] = {"K6::geo_shape_trips",
                                            "K6::operational_analytics",
                                            "K6::calendar_override",
                                            "K6::geo_stops",
                                            "K6::shp012",
                                            "K6::route_trip_quality",
                                            "K6::route_headway",
                                            "K6::calendar_analytics",
                                            "K6::shp022",
                                            "K6::geo_shapes",
                                            "K6::frequency_headway",
                                            "K6::stoptimes_derived",
                                            "K6::pathway_analytics",
                                            "K6::linked_trips",
                                            "K6::vat_analytics",
                                            "K6::speed_and_duration",
                                            "K6::remaining_analytics",
                                            "K6::data_quality"};

// From this many stop_times rows each task gives back the free memory it leaves as it ends. The tasks that end the
// stage hold the most at once; without it they take fresh pages beside the pages the tasks before them freed in
// other threads' heaps, and the stage's peak rises by a good part of what the others let go.
constexpr std::uint64_t kGivenBackAfterEachTaskFrom = 1000000;
// The tasks split in parts, claimed last, end the stage: what they leave is given back after it.
constexpr std::size_t kEndingTheStage = 4;

void give_back_after_each(std::vector<K6Task>& tasks) {
  const auto ending = std::span(kStartFirst).last(kEndingTheStage);
  for (K6Task& task : tasks) {
    if (std::find(ending.begin(), ending.end(), task.name) != ending.end()) continue;
    if (task.run_lists) {
      task.run_lists = [run = std::move(task.run_lists)] {
        std::vector<NoticeList> lists = run();
        give_back_free_memory();
        return lists;
      };
    } else if (task.run) {
      task.run = [run = std::move(task.run)] {
        NoticeList list = run();
        give_back_free_memory();
        return list;
      };
    }
  }
}

}  // namespace

bool is_file_available(const FileAvailability& availability, std::string_view file) {
  return availability.present(file) && availability.readable(file);
}

void push_unique_string(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

bool can_run(const FileAvailability& availability, const SubCheck& check) {
  return quellard::can_run(availability, check.reads) && (!check.files_usable || check.files_usable(availability));
}

std::vector<K6Task> create_k6_tasks(const K6Inputs& in, std::vector<std::string>& skipped_checks) {
  std::vector<K6Task> tasks;
  tasks.reserve(18);
  // The names of the sub-checks that cannot run inside tasks that do come first, those of the tasks left out after.
  std::vector<std::string> skipped_tasks;
  // A task is left out when one of its files cannot be read; a file that is merely absent leaves it nothing to
  // check.
  auto add = [&](const SubCheck& task, std::span<const SubCheck> checks, std::function<NoticeList()> run,
                 std::function<std::vector<NoticeList>()> run_lists = {}) {
    if (!can_run(in.availability, task)) {
      note_skip_cause(in.availability, task.reads.files);
      skipped_tasks.emplace_back(task.reads.name);
      return;
    }
    for (const SubCheck& check : checks) {
      if (check.wanted && !check.wanted(in.config, in.today, in.availability)) continue;
      if (can_run(in.availability, check)) continue;
      note_skip_cause(in.availability, check.reads.files);
      push_unique_string(skipped_checks, check.reads.name);
    }
    tasks.push_back({.name = task.reads.name, .run = std::move(run), .run_lists = std::move(run_lists)});
  };
  auto task = [](std::string_view name, std::array<std::string_view, 6> files) {
    return SubCheck{.reads = {.name = name, .files = files}};
  };
  // The calendar tasks need trips and a calendar file actually in the archive, and both calendar files readable.
  auto calendar_task = [](std::string_view name) {
    return SubCheck{.reads = {.name = name, .files = {"trips.txt", "calendar.txt", "calendar_dates.txt"}},
                    .files_usable = [](const FileAvailability& a) {
                      return a.present("trips.txt") && (a.present("calendar.txt") || a.present("calendar_dates.txt"));
                    }};
  };

  const k2::FeedTables& f = in.feed;
  const k5::DerivedData& d = in.derived;
  const ValidationConfig& c = in.config;
  const std::uint32_t& t = in.today;
  const FileAvailability& a = in.availability;
  const K6Index& i = in.index;
  const ShapeIndex& s = in.shapes;
  const RailIndex& r = in.rail;
  const ViewSet& r2 = in.rail.rail_shape_ids;

  // The operational, speed, network and shape-and-stop tasks read the stop patterns.
  auto patterns = std::make_shared<SharedStopPatterns>(i.trip_runs, i.patterns);
  add(task("K6::speed_and_duration", {"routes.txt", "trips.txt", "stop_times.txt", "stops.txt"}), {},
      [&f, &c, &i, &s, &r2, patterns] { return speed_and_duration(f, c, i, s, r2, patterns.get()); });
  add(task("K6::frequency_headway", {"routes.txt", "trips.txt:trip_id,route_id", "stop_times.txt", "frequencies.txt"}),
      {}, [&f, &c] { return frequency_headway(f, c); });
  add(task("K6::route_headway", {"routes.txt", "trips.txt", "stop_times.txt"}), {},
      [&f, &c, &i, patterns] { return route_headway(f, c, i, patterns.get()); });
  add(calendar_task("K6::calendar_analytics"), {}, [&f, &d, &c, &t] { return calendar_analytics(f, d, c, t); });
  add(task("K6::geo_stops", {"stops.txt"}), {}, [&f, &d, &c] { return geo_stops(f, d, c); });
  add(task("K6::geo_shapes", {"shapes.txt"}), {}, [&f, &d, &c, &r] { return geo_shapes(f, d, c, r); });
  add(task("K6::geo_shape_trips", {"stops.txt", "trips.txt:trip_id,route_id", "stop_times.txt", "shapes.txt"}), {},
      [&f, &c, &r] { return geo_shape_trips(f, c, r); });
  add(task("K6::operational_analytics", {"stops.txt", "routes.txt", "trips.txt", "stop_times.txt"}), kServiceDayChecks,
      [&f, &d, &c, &i, &t, patterns] { return operational_analytics(f, d, c, i, t, patterns.get()); });
  add(task("K6::stoptimes_derived", {"stop_times.txt"}), {}, [&i] { return stoptimes_derived(i); });
  add(task("K6::route_trip_quality", {"routes.txt", "trips.txt", "stop_times.txt"}),
      route_trip_checks::kRouteServiceDays,
      [&f, &d, &i, patterns] { return route_trip_quality(f, d, i, patterns.get()); });
  add(task("K6::data_quality", {}), feed_checks::data_quality_checks(),
      [&f, &d, &c, &t, &a] { return data_quality(f, d, c, t, a); });
  auto later = std::make_shared<shapes_and_stops::LetterCaseLater>();
  const std::size_t before_shapes_and_stops = tasks.size();
  add(task("K6::remaining_analytics", {"stops.txt", "trips.txt", "stop_times.txt"}),
      shapes_and_stops::kShapeAndStopChecks, {}, [&f, &d, &c, &i, &s, &r2, &a, later, patterns] {
        return shape_and_stop_analytics(f, d, c, i, s, r2, later.get(), a, patterns.get());
      });
  if (tasks.size() > before_shapes_and_stops) {
    tasks.back().finish = [&f, later](std::vector<NoticeList>& lists) {
      return shapes_and_stops::plan_letter_case_findings(f, later, lists);
    };
  }
  add(task("K6::shp012", {"stops.txt", "trips.txt:trip_id,route_id", "stop_times.txt"}), {},
      [&f, &c, &i, &s, &r2, patterns] { return shapes_far_from_stops(f, c, i, s, r2, patterns.get()); });
  add(task("K6::shp022", {"stops.txt", "trips.txt:trip_id,route_id", "shapes.txt"}), {},
      [&f, &i, &s] { return ambiguous_stop_positions(f, i, s); });
  add(task("K6::pathway_analytics", {"pathways.txt", "stops.txt"}), {}, [&f, &d] { return pathway_analytics(f, d); });
  add(calendar_task("K6::calendar_override"), {},
      [&f, &d, &c, &i, patterns] { return calendar_override(f, d, c, i, patterns.get()); });
  add(task("K6::vat_analytics", {"routes.txt", "trips.txt", "stops.txt", "stop_times.txt"}),
      network_checks::kNetworkChecks,
      [&f, &d, &c, &i, &a, patterns] { return network_structure(f, d, c, i, a, patterns.get()); });
  add(task("K6::linked_trips", {"trips.txt", "stop_times.txt"}), kLinkedTripChecks,
      [&f, &d] { return linked_trips(f, d); });
  for (std::string& name : skipped_tasks) skipped_checks.push_back(std::move(name));
  // Numbered before the tasks start, by every worker: the first task to ask numbered them mostly alone while the
  // others started their own work, and held up whichever asked next.
  if (!i.trip_runs.empty()) patterns->get();
  return tasks;
}

std::size_t k6_batch_size(std::uint64_t stop_times_rows, std::size_t task_count) {
  return stop_times_rows > kBigFeedStopTimesRows ? kBigFeedBatchSize : task_count;
}

void run_k6_task_job(const K6Task& task, std::vector<NoticeList>& slot) {
  if (task.run_lists) {
    slot = task.run_lists();
  } else {
    slot.clear();
    slot.push_back(task.run());
  }
  // What the task built while the other tasks' findings were not yet counted goes now, not after the join.
  for (NoticeList& list : slot) drop_past_build_limit(list);
}

void run_k6_batches(std::span<const K6Task> batch, std::span<std::vector<NoticeList>> slots) {
  // The long tasks are claimed first, so that none of them starts only when the others are done; each still fills
  // its own slot.
  std::vector<std::size_t> order(batch.size());
  std::vector<std::size_t> rank(batch.size());
  for (std::size_t j = 0; j < order.size(); ++j) {
    order[j] = j;
    rank[j] = static_cast<std::size_t>(std::find(std::begin(kStartFirst), std::end(kStartFirst), batch[j].name) -
                                       std::begin(kStartFirst));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  std::vector<std::exception_ptr> failures(batch.size());
  run_tasks_on_pool(batch.size(), [&](std::size_t k) {
    try {
      run_k6_task_job(batch[order[k]], slots[order[k]]);
    } catch (...) {
      failures[order[k]] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

std::vector<NoticeList> run_k6_tasks(std::span<const K6Task> tasks, std::size_t batch_size,
                                     std::vector<DeferredFindings>* deferred) {
  std::vector<std::vector<NoticeList>> slots(tasks.size());
  if (batch_size == 0) batch_size = 1;
  for (std::size_t start = 0; start < tasks.size(); start += batch_size) {
    const std::size_t len = std::min(batch_size, tasks.size() - start);
    run_k6_batches(tasks.subspan(start, len), std::span<std::vector<NoticeList>>(slots).subspan(start, len));
  }
  std::vector<std::size_t> finishing;
  for (std::size_t j = 0; j < tasks.size(); ++j) {
    if (tasks[j].finish) finishing.push_back(j);
  }
  std::vector<std::vector<DeferredFindings>> left(tasks.size());
  run_on_pool(finishing.size(), [&](std::size_t k) {
    const std::size_t j = finishing[k];
    left[j] = tasks[j].finish(slots[j]);
  });
  std::size_t first_list = 0;  // of the task, among all the lists
  for (std::size_t j = 0; j < tasks.size(); ++j) {
    for (DeferredFindings& later : left[j]) {
      if (deferred) {
        later.list += first_list;
        deferred->push_back(std::move(later));
        continue;
      }
      write_deferred_into(slots[j].at(later.list), later);
    }
    first_list += slots[j].size();
  }
  // A task's lists stay apart: the join moves each once, and a list of tens of thousands of findings is never held
  // twice inside a task while the others still run.
  std::vector<NoticeList> lists;
  for (std::vector<NoticeList>& slot : slots) {
    for (NoticeList& list : slot) lists.push_back(std::move(list));
  }
  return lists;
}

void number_k6_notices(std::vector<NoticeList>& lists, std::span<DeferredFindings> deferred) {
  std::size_t n = 0;
  auto later = deferred.begin();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (Notice& notice : lists[i]) notice.id = "k6/" + notice.rule_id + "#" + std::to_string(++n);
    for (; later != deferred.end() && later->list == i; ++later) {
      later->before = n;
      n += later->count;
    }
  }
}

std::vector<Notice> join_k6_notices(std::vector<NoticeList> slots) {
  number_k6_notices(slots);
  std::size_t total = 0;
  for (const NoticeList& slot : slots) total += slot.size();
  std::vector<Notice> joined;
  joined.reserve(total);
  for (NoticeList& slot : slots) {
    prefault_notice_storage(joined, slot.size());
    std::move(slot.begin(), slot.end(), std::back_inserter(joined));
    slot = NoticeList();  // released as soon as it is taken, so that the lists are never held twice
  }
  return joined;
}

struct K6Indexes {
  K6Index index;
  RailIndex rail;
  long long index_ms = 0;
  long long rail_ms = 0;
};

void K6IndexesDeleter::operator()(K6Indexes* indexes) const { delete indexes; }

K6IndexesPtr build_k6_indexes(const k2::FeedTables& feed) {
  // The two indexes read only the feed, so they are built at once; the shapes' lines come measured from K5.
  K6IndexesPtr built(new K6Indexes());
  K6Indexes& out = *built;
  run_side_by_side(
      [&] {
        const auto start = std::chrono::steady_clock::now();
        out.index = build_k6_index(feed);
        out.index_ms = StageTimer::ms_since(start);
        StageTimer::report_span("K6::idx::build", start, std::chrono::steady_clock::now());
      },
      [&] {
        const auto start = std::chrono::steady_clock::now();
        out.rail = build_rail_index(feed);
        out.rail_ms = StageTimer::ms_since(start);
      });
  return built;
}

K6Output k6_analytics(const k2::FeedTables& feed, const k5::DerivedData& derived, const ValidationConfig& config,
                      std::uint32_t today, const FileAvailability& availability, K6IndexesPtr indexes, K6Join join) {
  if (!indexes) indexes = build_k6_indexes(feed);
  // Their timer lines come first, wherever they were built.
  StageTimer::report("K6::idx::build", indexes->index_ms);
  StageTimer::report("K6::rail_index::build", indexes->rail_ms);

  K6Output out;
  const K6Inputs inputs{.feed = feed,
                        .derived = derived,
                        .config = config,
                        .today = today,
                        .availability = availability,
                        .index = indexes->index,
                        .shapes = derived.shape_lines,
                        .rail = indexes->rail};
  std::vector<K6Task> tasks = create_k6_tasks(inputs, out.skipped_checks);
  if (feed.stop_times.row_count >= kGivenBackAfterEachTaskFrom) give_back_after_each(tasks);
  const bool lists = join == K6Join::ByCaller;
  std::vector<NoticeList> slots = run_k6_tasks(tasks, k6_batch_size(feed.stop_times.row_count, tasks.size()),
                                               lists ? &out.deferred : nullptr);
  if (lists) {
    number_k6_notices(slots, out.deferred);
    out.lists = std::move(slots);
  } else {
    out.notices = join_k6_notices(std::move(slots));
  }
  out.record_runs = take_record_runs(indexes->index, feed.stop_times);
  out.indexes = std::move(indexes);
  return out;
}

}  // namespace quellard::k6
