// The K6 runner: what it names as skipped, which tasks it creates, how it batches them and how it joins them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_availability.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/runner.hpp"
#include "notice_count.hpp"

using namespace quellard;

namespace {

// The order is the one in which the runner creates the tasks, and it carries meaning: the tests
// below name tasks by their 1-based position here. A task inserted in the middle shifts every
// later number in TaskList.
const std::vector<std::string> kAllTasks = {"K6::speed_and_duration",
                                            "K6::frequency_headway",
                                            "K6::route_headway",
                                            "K6::calendar_analytics",
                                            "K6::geo_stops",
                                            "K6::geo_shapes",
                                            "K6::geo_shape_trips",
                                            "K6::operational_analytics",
                                            "K6::stoptimes_derived",
                                            "K6::route_trip_quality",
                                            "K6::data_quality",
                                            "K6::remaining_analytics",
                                            "K6::shp012",
                                            "K6::shp022",
                                            "K6::pathway_analytics",
                                            "K6::calendar_override",
                                            "K6::vat_analytics",
                                            "K6::linked_trips"};

// calendar_dates.txt is left out, so calendar.txt is the only calendar file of this set and a case
// can remove it to have none.
const std::set<std::string> kCoreFiles = {"agency.txt",     "stops.txt",    "routes.txt", "trips.txt",
                                          "stop_times.txt", "calendar.txt", "shapes.txt", "feed_info.txt"};

// The files of the archive and those of them that could not be used.
struct Availability {
  // A file can be listed as unavailable without being present, and the two are not the same:
  // several checks react to an unusable file but not to an absent one, or the reverse.
  std::set<std::string> present;
  std::vector<std::string> unavailable;
  // When this is false the view gets a null pointer, which means that the contents of the archive
  // are unknown, not that the archive is empty.
  bool present_known = true;
  std::vector<FileColumn> lacking = {};
  // The view points at `present`, so the Availability must live longer than the view. It is also a
  // picture of one moment: after present_known changes, a new view has to be taken.
  FileAvailability view() const { return {unavailable, present_known ? &present : nullptr, lacking}; }
};

// The set is taken by value and returned changed, so the constants it is called with stay as they
// are and calls can be nested.
std::set<std::string> with(std::set<std::string> files, std::initializer_list<std::string> more) {
  files.insert(more.begin(), more.end());
  return files;
}
// Erasing a name the set does not hold does nothing, so a case may leave out a file without
// checking that it was there.
std::set<std::string> without(std::set<std::string> files, std::initializer_list<std::string> less) {
  for (const std::string& f : less) files.erase(f);
  return files;
}
// Every file whose absence or unusability records a data-quality name, so that only the case's own files do.
std::set<std::string> full_feed() {
  return with(kCoreFiles, {"calendar_dates.txt", "attributions.txt", "route_networks.txt", "fare_leg_rules.txt",
                           "fare_leg_join_rules.txt", "fare_transfer_rules.txt", "location_groups.txt",
                           "location_group_stops.txt", "stop_areas.txt", "fare_rules.txt"});
}

TEST(K6Runner, FileAvailability) {
  // "Trips.txt" must not block "trips.txt": names are compared with their case.
  Availability a{{"trips.txt", "shapes.txt"}, {"shapes.txt", "Trips.txt"}};
  EXPECT_TRUE(k6::is_file_available(a.view(), "trips.txt"));
  EXPECT_FALSE(k6::is_file_available(a.view(), "shapes.txt"));  // present but unusable
  EXPECT_FALSE(k6::is_file_available(a.view(), "stops.txt"));   // absent
  // With the archive unknown, a file is assumed to be there, so stops.txt becomes available. The
  // list of unusable files still applies, and shapes.txt stays blocked.
  a.present_known = false;
  EXPECT_TRUE(k6::is_file_available(a.view(), "stops.txt"));
  EXPECT_FALSE(k6::is_file_available(a.view(), "shapes.txt"));
}

// A read declared with columns is blocked only by those columns; a bare file by any required column it lacks.
TEST(K6Runner, ReadBlockByDeclaredColumns) {
  // trips.txt is usable as a file but lacks service_id, while shapes.txt is unusable as a whole.
  // The two causes must give different answers.
  Availability a{{"trips.txt", "stops.txt"}, {"shapes.txt"}, true, {{"trips.txt", "service_id"}}};
  const FileAvailability view = a.view();
  // The column list is matched name by name: "service" is not blocked by the missing "service_id",
  // as it would be in a text search. An entry that lists trip_id and route_id passes, since
  // neither is the missing one, while the bare file name asks for all required columns. For
  // shapes.txt the file itself is the cause, whatever columns are named.
  const std::pair<std::string_view, ReadBlock> cases[] = {{"trips.txt", ReadBlock::Column},
                                                          {"trips.txt:trip_id,route_id", ReadBlock::None},
                                                          {"trips.txt:trip_id,service_id", ReadBlock::Column},
                                                          {"trips.txt:service_id", ReadBlock::Column},
                                                          {"trips.txt:service", ReadBlock::None},
                                                          {"shapes.txt:shape_id", ReadBlock::File},
                                                          {"stops.txt", ReadBlock::None},
                                                          {"", ReadBlock::None}};
  for (const auto& [entry, block] : cases) EXPECT_EQ(read_block(view, entry), block) << entry;

  // Presence is asked of the file, not of the entry; only a column as the cause is noted for the driver.
  EXPECT_TRUE(can_run(view, CheckInputs{.name = "a", .files = {"trips.txt:trip_id"}, .needs_presence = true}));
  // The flag lives outside the view, which only points to it, so a copy of the view can still
  // report back.
  std::atomic<bool> seen{false};
  FileAvailability noted = view;
  noted.column_skip_seen = &seen;
  std::vector<std::string> skipped;
  // The check is blocked by shapes.txt, and its trips.txt entry passes. Its name is recorded but
  // the flag stays false, and that has to be tested before the next call sets it.
  EXPECT_FALSE(runs_or_records(noted, {.name = "K::file", .files = {"shapes.txt", "trips.txt:trip_id"}}, skipped));
  EXPECT_FALSE(seen.load());
  // Here the missing column is the only cause, so the flag goes up. Both names end in the same
  // list, whichever kind of block stopped the check.
  EXPECT_FALSE(runs_or_records(noted, {.name = "K::column", .files = {"trips.txt"}}, skipped));
  EXPECT_TRUE(seen.load());
  EXPECT_EQ(skipped, (std::vector<std::string>{"K::file", "K::column"}));
}

// The first occurrence of a name decides its place, and later ones are dropped without moving it.
TEST(K6Runner, PushUniqueString) {
  std::vector<std::string> list;
  for (const char* s : {"a", "b", "a", "c", "b"}) k6::push_unique_string(list, s);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
}

// One object holds what the tasks refer to, all of it empty apart from what a test sets. A `today`
// of 0 stands for no date given.
struct RunnerInputs {
  k2::FeedTables feed;
  k5::DerivedData derived;
  ValidationConfig config;
  std::uint32_t today = 0;
  k6::K6Index index;
  k6::ShapeIndex shapes;
  k6::RailIndex rail;

  // Creates the tasks without running them and copies out their names, because `in` and `view` end
  // with this call and the tasks must not be used after it. Skipped names are added to the
  // caller's list.
  std::vector<std::string> created(const Availability& files, std::vector<std::string>& skipped) {
    const FileAvailability view = files.view();
    const k6::K6Inputs in{feed, derived, config, today, view, index, shapes, rail};
    std::vector<std::string> names;
    for (const k6::K6Task& t : k6::create_k6_tasks(in, skipped)) names.emplace_back(t.name);
    return names;
  }
};

// The sub-checks the runner names as skipped inside the tasks that run, without the names of tasks left out.
std::vector<std::string> sub_check_skips(const Availability& files, std::uint32_t today, bool best_practices) {
  RunnerInputs in;
  in.today = today;
  in.config.stop_name_best_practices = best_practices;
  std::vector<std::string> skipped;
  in.created(files, skipped);
  std::erase_if(skipped, [](const std::string& name) {
    return std::find(kAllTasks.begin(), kAllTasks.end(), name) != kAllTasks.end();
  });
  return skipped;
}

// The expected lists are compared in order, so they fix the sequence of the names as well as their
// presence.
TEST(K6Runner, SubCheckSkipNames) {
  struct Case {
    const char* what;
    Availability files;
    std::uint32_t today;
    bool best_practices;
    std::vector<std::string> names;
  };
  // These five are recorded when feed_info.txt is missing and a date is given. Without a date the
  // same missing file yields only FIN_020 and CAL_020, as the second and third cases show.
  const std::vector<std::string> fin = {"K6::FIN_010", "K6::FIN_016", "K6::FIN_017", "K6::FIN_018", "K6::FIN_019"};
  // The first list is taken by value, so `fin` itself is not extended.
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Absent and unusable are kept apart. Without calendar.txt, calendar_dates.txt is enough and
  // nothing is named, yet an unusable calendar.txt beside it names seven checks. DQ_021 names a
  // file in both situations, while ARC_020 needs a file that is in the archive and unusable:
  // shapes.txt gives no name when it is only listed as unusable, or when the archive is unknown. A
  // missing required column acts like an unusable file.
  const Case cases[] = {
      {"everything there", {full_feed(), {}}, 20240101, true, {}},
      {"no feed_info, attributions or fare_rules, no today",
       {without(full_feed(), {"feed_info.txt", "attributions.txt", "fare_rules.txt"}), {}},
       0,
       false,
       {"K6::FIN_020", "K6::CAL_020", "K6::DQ_021::attributions.txt", "K6::DQ_021::fare_rules.txt"}},
      {"no feed_info with a today",
       {without(full_feed(), {"feed_info.txt"}), {}},
       20240101,
       false,
       cat(fin, {"K6::FIN_020", "K6::CAL_020"})},
      {"trips.txt unusable",
       {full_feed(), {"trips.txt"}},
       0,
       false,
       {"K6::DQ_005", "K6::DQ_006", "K6::DQ_013", "K6::DQ_009", "K6::DQ_021::trips.txt"}},
      {"no calendar file",
       {without(full_feed(), {"calendar.txt", "calendar_dates.txt"}), {}},
       0,
       false,
       {"K6::DQ_005", "K6::DQ_021::calendar_dates.txt"}},
      {"calendar_dates alone is enough", {without(full_feed(), {"calendar.txt"}), {}}, 0, false, {}},
      {"calendar.txt unusable beside calendar_dates",
       {full_feed(), {"calendar.txt"}},
       0,
       false,
       {"K6::TRP_023", "K6::CAL_024", "K6::TRP_026", "K6::OPR_011", "K6::OPR_016", "K6::RTS_016", "K6::DQ_005"}},
      {"stops.txt unusable, best practices on",
       {full_feed(), {"stops.txt"}},
       0,
       true,
       {"K6::STP_040", "K6::STP_041", "K6::DQ_011", "K6::DQ_017", "K6::DQ_022", "K6::DQ_021::stops.txt"}},
      {"stops.txt unusable, best practices off",
       {full_feed(), {"stops.txt"}},
       0,
       false,
       {"K6::DQ_011", "K6::DQ_017", "K6::DQ_022", "K6::DQ_021::stops.txt"}},
      {"no agency", {without(full_feed(), {"agency.txt"}), {}}, 0, false, {"K6::DQ_012", "K6::RTS_025"}},
      {"no routes",
       {without(full_feed(), {"routes.txt"}), {}},
       0,
       false,
       {"K6::DQ_012", "K6::RTS_025", "K6::DQ_003", "K6::DQ_004", "K6::DQ_021::routes.txt", "K6::DQ_010"}},
      {"stop_times unusable", {full_feed(), {"stop_times.txt"}}, 0, false, {"K6::DQ_009"}},
      {"shapes.txt in the archive but unusable", {full_feed(), {"shapes.txt"}}, 0, false, {"K6::ARC_020::shapes.txt"}},
      {"shapes and feed_info unusable",
       {full_feed(), {"feed_info.txt", "shapes.txt"}},
       0,
       false,
       {"K6::FIN_020", "K6::CAL_020", "K6::ARC_020::shapes.txt", "K6::ARC_020::feed_info.txt"}},
      {"unusable but absent from the archive", {without(full_feed(), {"shapes.txt"}), {"shapes.txt"}}, 0, false, {}},
      {"present files unknown", {{}, {"shapes.txt"}, false}, 0, false, {}},
      {"transfers.txt unusable",
       {with(full_feed(), {"transfers.txt"}), {"transfers.txt"}},
       0,
       false,
       {"K6::VAT_002", "K6::VAT_007"}},
      {"calendar.txt unusable beside transfers.txt",
       {with(full_feed(), {"transfers.txt"}), {"calendar.txt"}},
       0,
       false,
       {"K6::TRP_023", "K6::CAL_024", "K6::TRP_026", "K6::OPR_011", "K6::OPR_016", "K6::RTS_016", "K6::DQ_005",
        "K6::TRF_022", "K6::TRF_023"}},
      {"location_group_stops.txt unusable",
       {full_feed(), {"location_group_stops.txt"}},
       0,
       false,
       {"K6::DQ_021::location_group_stops.txt", "K6::STP_020"}},
      {"trips.txt without a required column reads as unusable",
       {full_feed(), {}, true, {{"trips.txt", "service_id"}}},
       0,
       false,
       {"K6::DQ_005", "K6::DQ_006", "K6::DQ_013", "K6::DQ_009", "K6::DQ_021::trips.txt"}},
  };
  // The inputs are made anew for each case inside the helper, so no recorded name carries over.
  for (const Case& c : cases) EXPECT_EQ(sub_check_skips(c.files, c.today, c.best_practices), c.names) << c.what;
}

// Numbers count from 1, hence the shift when indexing. The limit 18 is the length of kAllTasks and
// has to change with it.
std::vector<std::string> tasks_except(std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  for (int i = 1; i <= 18; ++i)
    if (std::find(numbers.begin(), numbers.end(), i) == numbers.end()) out.push_back(kAllTasks[i - 1]);
  return out;
}
// The names come out in the order of the numbers given. The runner records skipped tasks in list
// order, so the numbers in a case must be ascending.
std::vector<std::string> tasks_only(std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  for (int i : numbers) out.push_back(kAllTasks[i - 1]);
  return out;
}

// Checks both results of one call: the tasks created and the names of those left out. Together
// they must make up the full list, so a task cannot vanish without a record.
TEST(K6Runner, TaskList) {
  struct Case {
    const char* what;
    Availability files;
    std::initializer_list<int> skipped;
  };
  // An unusable trips.txt stops thirteen tasks, an absent one only the two calendar tasks 4 and
  // 16, since most tasks can run over an empty table. An absent shapes.txt stops none and an
  // unusable one stops 6, 7 and 14. Either calendar file satisfies tasks 4 and 16, so removing
  // calendar.txt stops them only when calendar_dates.txt is absent too.
  const Case cases[] = {
      {"core files, no frequencies or pathways", {kCoreFiles, {}}, {}},
      {"trips.txt unusable", {kCoreFiles, {"trips.txt"}}, {1, 2, 3, 4, 7, 8, 10, 12, 13, 14, 16, 17, 18}},
      {"shapes.txt unusable", {kCoreFiles, {"shapes.txt"}}, {6, 7, 14}},
      {"shapes.txt absent", {without(kCoreFiles, {"shapes.txt"}), {}}, {}},
      {"no calendar file", {without(kCoreFiles, {"calendar.txt"}), {}}, {4, 16}},
      {"only calendar_dates", {with(without(kCoreFiles, {"calendar.txt"}), {"calendar_dates.txt"}), {}}, {}},
      {"trips.txt absent", {without(kCoreFiles, {"trips.txt"}), {}}, {4, 16}},
      {"calendar.txt unusable, no calendar_dates", {kCoreFiles, {"calendar.txt"}}, {4, 16}},
      {"frequencies.txt unusable", {kCoreFiles, {"frequencies.txt"}}, {2}},
      {"pathways.txt unusable", {kCoreFiles, {"pathways.txt"}}, {15}},
      {"stop_times.txt unusable", {kCoreFiles, {"stop_times.txt"}}, {1, 2, 3, 7, 8, 9, 10, 12, 13, 17, 18}},
      {"stops.txt unusable", {kCoreFiles, {"stops.txt"}}, {1, 5, 7, 8, 12, 13, 14, 15, 17}},
      {"routes.txt unusable", {kCoreFiles, {"routes.txt"}}, {1, 2, 3, 8, 10, 17}},
  };
  for (const Case& c : cases) {
    RunnerInputs in;
    // The list starts with a name, which proves that the runner appends and does not clear what
    // earlier stages recorded.
    std::vector<std::string> skipped = {"K6::DQ_005"};  // earlier names stay first
    EXPECT_EQ(in.created(c.files, skipped), tasks_except(c.skipped)) << c.what;
    // The sub-checks named inside the tasks that run have a test of their own.
    std::erase_if(skipped, [&](const std::string& name) {
      // The seeded name is told apart by its address, not its text. The runner may record
      // K6::DQ_005 itself as a sub-check, and such an entry has to go while the first one stays.
      return &name != &skipped.front() && std::find(kAllTasks.begin(), kAllTasks.end(), name) == kAllTasks.end();
    });
    // The seeded name comes first, then the tasks left out in list order.
    std::vector<std::string> expected_skipped = {"K6::DQ_005"};
    for (const std::string& s : tasks_only(c.skipped)) expected_skipped.push_back(s);
    EXPECT_EQ(skipped, expected_skipped) << c.what;
  }
}

// Up to and including 15000000 all tasks form one batch, and one more brings the batch down to
// three. The limit of three does not depend on the number of tasks: for a single task the result
// is still 3, and the runner has to cope with a batch larger than its list.
TEST(K6Runner, BatchSize) {
  EXPECT_EQ(k6::k6_batch_size(0, 18), 18u);
  EXPECT_EQ(k6::k6_batch_size(15000000, 18), 18u);
  EXPECT_EQ(k6::k6_batch_size(15000001, 18), 3u);
  EXPECT_EQ(k6::k6_batch_size(15000001, 1), 3u);
  EXPECT_EQ(k6::k6_batch_size(15000000, 1), 1u);
}

// The id is a placeholder on purpose. Wherever a test expects a numbered id, this text must have
// been replaced, and if it survives the comparison fails.
Notice notice(const char* rule, std::string id = "provisional") {
  Notice n;
  n.rule_id = rule;
  n.id = std::move(id);
  n.message = std::string(rule) + " message";
  return n;
}

// Tasks that note when they run, how many run together, and which batch the runner is in.
struct Probe {
  // Guards the two vectors, which several workers append to. The counters are atomic and need no
  // lock.
  std::mutex mutex;
  std::vector<int> started;   // task numbers in start order
  std::vector<int> finished;  // task numbers in finish order
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  // The tasks keep a pointer to this probe, so it must outlive them and must not be moved. All
  // bear the same name, so none is preferred over another and the order inside a batch is left to
  // the workers.
  std::vector<k6::K6Task> tasks(int n, int failing = -1) {
    std::vector<k6::K6Task> out;
    for (int i = 0; i < n; ++i) {
      out.push_back({"probe", [this, i, failing] {
                       {
                         std::lock_guard lock(mutex);
                         started.push_back(i);
                       }
                       // The increment returns the count with this task included, so two tasks
                       // arriving together get different values and the higher one reaches the
                       // maximum.
                       const int now = ++running;
                       int seen = most_at_once.load();
                       // Raises the maximum without a lock. If another task changes it first, the
                       // exchange fails and loads the new value into `seen`, and the loop ends
                       // once `now` is no longer larger. With now = 3 and a stored 1 it writes 3;
                       // if another task wrote 3 just before, it stops.
                       while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
                       }
                       // The pause makes tasks of a batch overlap. Without it each could end
                       // before the next begins, and a runner that started too many would look
                       // correct.
                       std::this_thread::sleep_for(std::chrono::milliseconds(2));
                       --running;
                       {
                         std::lock_guard lock(mutex);
                         finished.push_back(i);
                       }
                       // The throw comes after the entry in `finished`, so a failing task is
                       // counted as finished like the others.
                       if (i == failing) throw std::runtime_error("task failed");
                       return k6::NoticeList{notice("STM_007", "own#1")};
                     }});
    }
    return out;
  }
};

TEST(K6Runner, BatchesRunOneAfterAnother) {
  Probe probe;
  // Seventeen is not a multiple of three: five full batches and a last one with tasks 15 and 16,
  // which must not be lost or padded.
  const auto tasks = probe.tasks(17);
  const auto slots = k6::run_k6_tasks(tasks, 3);
  ASSERT_EQ(slots.size(), 17u);
  for (const auto& slot : slots) EXPECT_EQ(slot.size(), 1u);
  // Only an upper bound is checked, because how many tasks really overlap depends on the machine.
  EXPECT_LE(probe.most_at_once.load(), 3);
  // Every task of a batch finished before any task of the next one started.
  ASSERT_EQ(probe.started.size(), 17u);
  // A task's number divided by 3 gives its batch. Reading the start order, the batch number may
  // stay or rise but not fall, so 4, 3, 5 is accepted and 3, 2 is not.
  for (std::size_t k = 0; k < 17; ++k) {
    const int batch = probe.started[k] / 3;
    for (std::size_t j = 0; j < k; ++j) EXPECT_LE(probe.started[j] / 3, batch);
  }
  // The same test on the finish order: a slow task of one batch must not be overtaken by one of
  // the next.
  for (std::size_t k = 0; k < 17; ++k) {
    const int batch = probe.finished[k] / 3;
    for (std::size_t j = 0; j < k; ++j) EXPECT_LE(probe.finished[j] / 3, batch);
  }
}

TEST(K6Runner, FailureEndsTheRunAfterItsBatch) {
  Probe probe;
  const auto tasks = probe.tasks(9, /*failing=*/4);
  // The exception reaches the caller with its type, and only after the batch has ended. That is
  // why the probe can be read below without its lock.
  EXPECT_THROW(k6::run_k6_tasks(tasks, 3), std::runtime_error);
  // The failing batch (tasks 3 to 5) ran to its end; the batch after it never started.
  std::set<int> started(probe.started.begin(), probe.started.end());
  EXPECT_EQ(started, (std::set<int>{0, 1, 2, 3, 4, 5}));
  // Six entries include the failing task and the two beside it, so a failure does not cut short
  // the tasks already claimed.
  EXPECT_EQ(probe.finished.size(), 6u);
}

TEST(K6Runner, LongTasksStartFirstYetKeepTheirPlace) {
  // The worker count is a setting of the whole process, so the old value is kept and put back at
  // the end. The checks in between are non-fatal ones, which do not return before that.
  const std::size_t workers = pool_worker_count();
  set_pool_worker_count(1);  // one thread claims the tasks in the runner's order
  std::vector<std::string> started;
  // The name and rule are copied into the task, while `started` is shared by reference. It has no
  // lock because a single worker runs the tasks one after another.
  auto task = [&](const char* name, const char* rule, bool fails = false) {
    return k6::K6Task{name, [&started, name, rule, fails] {
                        started.emplace_back(name);
                        if (fails) throw std::runtime_error(rule);
                        return k6::NoticeList{notice(rule)};
                      }};
  };
  // The two tasks with real K6 names stand second and fourth, behind tasks of other names. Their
  // start order can then differ from the list order, which is what the test needs.
  const std::vector<k6::K6Task> tasks = {task("a", "GEO_002"), task("K6::calendar_override", "OPR_019"),
                                         task("b", "DQ_018"), task("K6::speed_and_duration", "STM_007")};
  std::vector<std::string> rules;
  // The batch holds all the tasks, so the runner is free to reorder them. Smaller batches would
  // limit which tasks could go first.
  for (const Notice& n : k6::join_k6_notices(k6::run_k6_tasks(tasks, tasks.size()))) rules.push_back(n.rule_id);
  EXPECT_EQ(started, (std::vector<std::string>{"K6::calendar_override", "K6::speed_and_duration", "a", "b"}));
  // The results follow the list, not the start order. Each task must write to the slot of its own
  // position, or the notice numbers would depend on scheduling.
  EXPECT_EQ(rules, (std::vector<std::string>{"GEO_002", "OPR_019", "DQ_018", "STM_007"}));

  // Of two failures, the one of the earlier task is the one raised, though it started later.
  const std::vector<k6::K6Task> failing = {task("a", "first", true), task("K6::speed_and_duration", "second", true)};
  try {
    k6::run_k6_tasks(failing, failing.size());
    // Reached only if nothing was thrown; without it a runner that swallowed errors would pass.
    ADD_FAILURE() << "no failure raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  set_pool_worker_count(workers);
}

// A task may give one list or several, through different members. The single-list member is left
// empty here, and the runner has to use the other.
TEST(K6Runner, ATaskOfSeveralListsGivesThemInItsPlaceAndOrder) {
  auto one = [](const char* rule) { return k6::K6Task{"one", [rule] { return k6::NoticeList{notice(rule)}; }}; };
  k6::K6Task several{"several", {}, [] {
                       std::vector<k6::NoticeList> lists(3);
                       // The middle list is left empty. It keeps its slot but adds no notice, so
                       // DQ_018 follows SHP_017 directly.
                       lists[0] = {notice("SHP_016"), notice("SHP_017")};
                       lists[2] = {notice("DQ_018")};
                       return lists;
                     }};
  const std::vector<k6::K6Task> tasks = {one("GEO_002"), several, one("STM_007")};
  std::vector<std::string> rules;
  for (const Notice& n : k6::join_k6_notices(k6::run_k6_tasks(tasks, tasks.size()))) rules.push_back(n.rule_id);
  EXPECT_EQ(rules, (std::vector<std::string>{"GEO_002", "SHP_016", "SHP_017", "DQ_018", "STM_007"}));
}

// A task's finishing work runs after every batch and fills its own lists in their place; what it defers is
// written into its list, or returned with its place among all the lists and the count of findings before it.
TEST(K6Runner, FinishingWorkRunsLastInItsTasksPlace) {
  // The tasks of one batch run side by side: the log is taken in turns.
  std::vector<std::string> ran;
  // Declared beside the log and captured by reference like it, so both must outlive the tasks.
  std::mutex ran_lock;
  const auto note = [&](std::string what) {
    std::lock_guard lock(ran_lock);
    ran.push_back(std::move(what));
  };
  k6::K6Task first{"first", {}, [&] {
                     note("first");
                     return std::vector<k6::NoticeList>{{notice("GEO_002")}, {}};
                   }};
  // The finishing work is set before `first` is copied into the task list below; set later, it
  // would be missing from the copy. It receives only the lists of its own task and may add to
  // them.
  first.finish = [&](std::vector<k6::NoticeList>& lists) {
    note("finish");
    lists.at(0).push_back(notice("DQ_018"));
    // Fills places that already exist and does not append. The number of findings ahead comes in
    // as `before`, so with 3 ahead the two notices are numbered 4 and 5.
    auto write = [](std::span<Notice> places, std::size_t before) {
      for (std::size_t k = 0; k < places.size(); ++k) {
        places[k] = notice("DQ_019", "k6/DQ_019#" + std::to_string(before + k + 1));
      }
    };
    // The list number counts within the task: 1 is its second list, which was left empty for this
    // purpose. The runner has to translate it to a place among all lists.
    return std::vector<k6::DeferredFindings>{{.list = 1, .count = 2, .write = write}};
  };
  const std::vector<k6::K6Task> tasks = {
      {"before", [] { return k6::NoticeList{notice("STM_007")}; }}, first, {"second", [&] {
                                                                              note("second");
                                                                              return k6::NoticeList{notice("STM_008")};
                                                                            }}};
  std::vector<std::string> ids;
  // Batches of one make the order of `first` and `second` certain, so the log can be compared
  // exactly. No list for deferred findings is passed, so the runner writes them into place itself.
  for (const Notice& n : k6::join_k6_notices(k6::run_k6_tasks(tasks, 1))) ids.push_back(n.id);
  // "finish" comes after "second" although its task precedes it, which shows that it waits for all
  // batches and not only for its own.
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "finish"}));
  const std::vector<std::string> numbered = {"k6/STM_007#1", "k6/GEO_002#2", "k6/DQ_018#3",
                                             "k6/DQ_019#4",  "k6/DQ_019#5",  "k6/STM_008#6"};
  EXPECT_EQ(ids, numbered);

  // The same tasks run again, but now the deferred findings are handed back unwritten, and the
  // caller has to number and place them.
  std::vector<k6::DeferredFindings> deferred;
  std::vector<k6::NoticeList> lists = k6::run_k6_tasks(tasks, tasks.size(), &deferred);
  ASSERT_EQ(lists.size(), 4u);
  ASSERT_EQ(deferred.size(), 1u);
  // "before" has list 0 and "first" has lists 1 and 2, so the task's own list 1 is list 2 overall.
  EXPECT_EQ(deferred[0].list, 2u);
  EXPECT_TRUE(lists[2].empty());
  // Numbering must know the deferred counts. Lists 0 and 1 hold three notices and two more are
  // reserved, so STM_008 gets number 6 while the reserved places are still empty.
  k6::number_k6_notices(lists, deferred);
  EXPECT_EQ(deferred[0].before, 3u);
  // The space must have exactly the promised count: the writer fills whatever it is given, and the
  // later numbers already rely on two.
  std::vector<Notice> places(deferred[0].count);
  deferred[0].write(places, deferred[0].before);
  lists[2] = std::move(places);
  ids.clear();
  for (const auto& list : lists) {
    for (const Notice& n : list) ids.push_back(n.id);
  }
  // Both ways have to give identical ids, so a caller may choose either without changing the
  // report.
  EXPECT_EQ(ids, numbered);
}

// The number counts through all slots and does not restart for each rule. The notice in the last
// slot comes in as STM_007#1 and leaves as STM_007#4, because three precede it; the empty slot
// takes no number.
TEST(K6Runner, JoinRenumbersByPosition) {
  std::vector<k6::NoticeList> slots(4);
  slots[0] = {notice("STM_007", "k6/STM_007#1"), notice("STM_007", "k6/STM_007#2")};
  slots[2] = {notice("GEO_002", "k6/GEO_002#1")};
  slots[3] = {notice("STM_007", "k6/STM_007#1")};
  const auto joined = k6::join_k6_notices(std::move(slots));
  std::vector<std::string> ids;
  for (const Notice& n : joined) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"k6/STM_007#1", "k6/STM_007#2", "k6/GEO_002#3", "k6/STM_007#4"}));
  ASSERT_NOTICES_UP_TO(joined, 3);
  // Only the id is rewritten; the message travels with its notice.
  EXPECT_EQ(joined[2].message, "GEO_002 message");
}

TEST(K6Runner, WholeStageOnAnEmptyFeed) {
  k2::FeedTables feed;
  k5::DerivedData derived;
  ValidationConfig config;
  // The set and the list are named variables because the availability points to the set, and a
  // temporary would be gone before the stage reads it.
  const std::set<std::string> present = with(kCoreFiles, {"calendar_dates.txt"});
  const std::vector<std::string> unavailable = {"shapes.txt"};
  const FileAvailability availability{unavailable, &present};
  // The feed has no rows, so the stage has to get through all its remaining tasks on empty tables
  // without a finding.
  const k6::K6Output out = k6::k6_analytics(feed, derived, config, 20240101, availability);
  EXPECT_TRUE(out.notices.empty());
  // Nine files are absent and named through DQ_021. shapes.txt is both present and unusable, so it
  // gives ARC_020 and stops three tasks. feed_info.txt is present, so the given date adds no FIN
  // names.
  std::vector<std::string> expected = {"K6::DQ_021::attributions.txt",         "K6::DQ_021::route_networks.txt",
                                       "K6::DQ_021::fare_leg_rules.txt",       "K6::DQ_021::fare_leg_join_rules.txt",
                                       "K6::DQ_021::fare_transfer_rules.txt",  "K6::DQ_021::location_groups.txt",
                                       "K6::DQ_021::location_group_stops.txt", "K6::DQ_021::stop_areas.txt",
                                       "K6::DQ_021::fare_rules.txt",           "K6::ARC_020::shapes.txt"};
  // The names of the tasks left out come after all the sub-checks, so they are added last.
  for (const std::string& s : tasks_only({6, 7, 14})) expected.push_back(s);
  EXPECT_EQ(out.skipped_checks, expected);
}

}  // namespace
