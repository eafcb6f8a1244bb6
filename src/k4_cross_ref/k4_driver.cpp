#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k4_cross_ref/families.hpp"
#include "k4_cross_ref/fare_rules.hpp"
#include "k4_cross_ref/k4.hpp"
#include "k4_cross_ref/cross_file.hpp"

namespace quellard::k4 {

bool is_unavailable(const FileAvailability& availability, std::string_view file) {
  return !availability.readable(file);
}

void record_skipped(std::vector<std::string>& skipped, std::string_view name) {
  if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.emplace_back(name);
}

namespace {

// One step of the K4 run: the families run side by side, each into a list of its own, and the lists are joined in
// the order of the steps. The steps that read the sets of the stop_times family wait for it.
struct Step {
  std::function<void(FamilyNotices&)> run;
  bool after_stop_times = false;
  const char* timed_as = nullptr;  // the timing line of the step, written after the join in step order
  std::string_view family;         // the family it checks for, on the timeline
};

}  // namespace

CrossRefResult k4_cross_ref(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::uint32_t today,
                            const FileAvailability& availability,
                            const std::set<std::string>& whitespace_flagged_files) {
  CrossRefResult result;
  // The skipped checks in step order: a family's name where it was skipped, else the step whose own checks went
  // without a file's rows.
  std::vector<std::variant<std::string, std::size_t>> skip_order;

  std::string_view family;  // the family of the steps added next
  enum class Kind { Any, All };
  // False, with the family's name recorded, when the reads it declares (FileRead entries) cannot be made.
  auto runs = [&](std::string_view name, std::initializer_list<std::string_view> files, Kind kind = Kind::Any) {
    family = name;
    auto missing = [&](std::string_view f) { return read_block(availability, f) != ReadBlock::None; };
    const bool skip = kind == Kind::Any ? std::any_of(files.begin(), files.end(), missing)
                                        : std::all_of(files.begin(), files.end(), missing);
    if (skip) {
      note_skip_cause(availability, std::span<const std::string_view>(files.begin(), files.size()));
      skip_order.emplace_back(std::string(name));
    }
    return !skip;
  };

  DerivedSets derived;
  std::vector<std::string> stop_times_skips;
  std::vector<Step> steps;
  const bool stop_times_checked = runs("K4::stop_times", {"stop_times.txt"});
  // The stop_times family in two steps side by side: its references, and the sets the later families read.
  std::optional<std::size_t> sets_step;
  std::optional<std::size_t> references_step;  // its skipped sub-checks are `stop_times_skips`
  if (stop_times_checked) {
    references_step = steps.size();
    skip_order.emplace_back(steps.size());
    steps.push_back(
        {[&](FamilyNotices& f) { check_stop_times_references(feed, graph, availability, f, stop_times_skips); },
         false,
         "K4::stop_times",
         {}});
    sets_step = steps.size();
    steps.push_back(
        {[&](FamilyNotices&) { derived = derive_stop_times_sets(feed.stop_times); }, false, "K4::stop_times", {}});
  }
  auto add = [&](bool after_stop_times, auto&& run) {
    skip_order.emplace_back(steps.size());
    steps.push_back({std::forward<decltype(run)>(run), after_stop_times, nullptr, family});
  };
  if (runs("K4::agency", {"agency.txt:agency_id,agency_timezone"}))
    add(false, [&](FamilyNotices& f) { check_agency(feed, f); });
  if (runs("K4::stops", {"stops.txt", "stop_times.txt"})) {
    add(true, [&](FamilyNotices& f) { check_stops(feed, graph, f, derived.stops_in_stop_times); });
  }
  if (runs("K4::routes", {"routes.txt", "trips.txt:trip_id,route_id", "stop_times.txt"})) {
    add(true, [&](FamilyNotices& f) { check_routes(feed, graph, f, derived.flex_window_trips); });
  }
  if (runs("K4::trips", {"trips.txt", "routes.txt:route_id"})) {
    const bool shapes_unavailable = is_unavailable(availability, "shapes.txt");
    add(true, [&, shapes_unavailable](FamilyNotices& f) {
      check_trips(feed, graph, f, derived.continuous_trips, shapes_unavailable);
    });
  }
  if (runs("K4::pathways", {"pathways.txt", "stops.txt"})) {
    add(false, [&](FamilyNotices& f) { check_pathways(feed, f); });
  }
  if (runs("K4::booking_rules", {"booking_rules.txt"})) {
    add(false, [&](FamilyNotices& f) { check_booking_rules(feed, graph, f); });
  }
  if (runs("K4::calendar", {"calendar.txt"})) add(false, [&](FamilyNotices& f) { check_calendar(feed, today, f); });
  if (runs("K4::calendar_dates", {"calendar_dates.txt"})) {
    add(false, [&](FamilyNotices& f) { check_calendar_dates(feed, f); });
  }
  if (runs("K4::frequencies", {"frequencies.txt", "trips.txt:trip_id"})) {
    add(true, [&](FamilyNotices& f) {
      check_frequencies(feed, graph, f, derived.trips_with_stop_times, stop_times_checked);
    });
  }
  // transfers.txt in three steps side by side, its rows first: one run after another would have raised their
  // findings in this order. The repeated rows need nothing of stop_times.txt.
  if (runs("K4::transfers", {"transfers.txt", "stops.txt", "trips.txt:trip_id,route_id", "stop_times.txt"})) {
    add(true, [&](FamilyNotices& f) {
      check_transfers(feed, graph, f, derived.trips_with_stop_times, feed.stop_times.stop_indices);
    });
    add(false, [&](FamilyNotices& f) { check_conflicting_transfers(feed, f); });
    add(false, [&](FamilyNotices& f) { check_duplicate_transfers(feed, f); });
  }
  if (runs("K4::fare_attributes", {"fare_attributes.txt:fare_id,agency_id"})) {
    const bool flagged = whitespace_flagged_files.count("fare_attributes.txt") > 0;
    add(false, [&, flagged](FamilyNotices& f) { check_fare_attributes(feed, graph, f, flagged, result.withheld); });
  }
  // fare_rules.txt in three steps side by side, its references first: one run after another would have raised
  // their findings in this order.
  if (runs("K4::fare_rules", {"fare_rules.txt", "stops.txt"})) {
    std::shared_ptr<const k2::NumberedFareRules> fare_rules = k2::numbered_fare_rules(feed);
    add(false, [&, fare_rules](FamilyNotices& f) { check_fare_rule_references(feed, graph, *fare_rules, f); });
    add(false, [&, fare_rules](FamilyNotices& f) { check_fare_zone_pairs(feed, graph, *fare_rules, f); });
    add(false, [&, fare_rules](FamilyNotices& f) { check_conflicting_fares(feed, *fare_rules, f); });
  }
  if (runs("K4::fares_v2", {"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt"}, Kind::All)) {
    add(false, [&](FamilyNotices& f) { check_fares_v2(feed, graph, f); });
  }
  if (runs("K4::levels", {"levels.txt:level_id", "stops.txt", "pathways.txt"})) {
    add(false, [&](FamilyNotices& f) { check_levels(feed, f); });
  }
  if (runs("K4::translations", {"translations.txt", "feed_info.txt"})) {
    add(false, [&](FamilyNotices& f) { check_translations(feed, graph, f); });
  }
  skip_order.emplace_back(steps.size());
  steps.push_back({[&](FamilyNotices& f) { check_gtfs_jp(feed, graph, f, availability); }, false, "K4::gtfs_jp", {}});
  if (runs("K4::attributions", {"attributions.txt"})) {
    add(false, [&](FamilyNotices& f) { check_attributions(feed, graph, f); });
  }
  if (runs("K4::route_networks", {"routes.txt:route_id", "networks.txt", "route_networks.txt"})) {
    add(false, [&](FamilyNotices& f) { check_route_networks(feed, graph, f); });
  }
  if (runs("K4::flex_zone_overlap", {"stop_times.txt", "locations.geojson"})) {
    add(false, [&](FamilyNotices& f) { check_flex_zone_overlap(feed, graph, f); });
  }
  if (runs("K4::fare_leg_join_rules", {"fare_leg_join_rules.txt", "fare_leg_rules.txt"}, Kind::All)) {
    add(false, [&](FamilyNotices& f) { check_fare_leg_join_rules(feed, graph, f); });
  }
  if (runs("K4::xfl", {"routes.txt", "trips.txt", "stop_times.txt"})) {
    for (XflSteps part :
         {XflSteps::TripsWithoutStopTimes, XflSteps::Leading, XflSteps::SharedShapes, XflSteps::Trailing}) {
      add(part != XflSteps::SharedShapes, [&, part](FamilyNotices& f) {
        check_cross_file(feed, graph, f, derived.trips_with_stop_times, derived.stop_time_count_by_trip, part);
      });
    }
  }
  if (runs("K4::stm_shape_dist", {"stop_times.txt", "shapes.txt"})) {
    add(false, [&](FamilyNotices& f) { check_stop_distance_scale(feed, f); });
  }
  skip_order.emplace_back(steps.size());
  steps.push_back({[&](FamilyNotices& f) { check_cemv_fares(feed, f); }, false, "K4::cemv_fares", {}});

  // Every step runs side by side with the others; the steps that read the stop_times sets start as soon as those
  // are built. The sets' step is taken up first, so a step waiting for it never waits for a step nobody runs. Only
  // the first failure in step order is raised, as one run after another would stop there; nothing reads the sets
  // when building them failed.
  std::vector<FamilyNotices> families(steps.size());
  for (FamilyNotices& f : families) f.availability = &availability;
  std::vector<long long> elapsed_ms(steps.size(), 0);
  std::vector<std::exception_ptr> errors(steps.size());
  std::vector<std::size_t> order;
  if (sets_step) order.push_back(*sets_step);
  for (bool after_stop_times : {false, true}) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].after_stop_times == after_stop_times && i != sets_step) order.push_back(i);
    }
  }
  std::atomic<bool> sets_ready{!sets_step};
  run_on_pool(order.size(), [&](std::size_t j) {
    const std::size_t i = order[j];
    if (steps[i].after_stop_times) {
      sets_ready.wait(false, std::memory_order_acquire);
      if (sets_step && errors[*sets_step]) return;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      steps[i].run(families[i]);
    } catch (...) {
      errors[i] = std::current_exception();
    }
    const auto end = std::chrono::steady_clock::now();
    elapsed_ms[i] = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    StageTimer::report_span(steps[i].timed_as ? std::string_view(steps[i].timed_as) : steps[i].family, start, end);
    if (i == sets_step) {
      sets_ready.store(true, std::memory_order_release);
      sets_ready.notify_all();
    }
  });
  const auto failed = std::find_if(errors.begin(), errors.end(),
                                   [](const std::exception_ptr& e) { return e != nullptr; });
  if (failed != errors.end()) std::rethrow_exception(*failed);
  // A name given to two steps in a row times them as one: the longer of the two, as they ran side by side.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].timed_as) continue;
    long long ms = elapsed_ms[i];
    const std::string_view name = steps[i].timed_as;
    while (i + 1 < steps.size() && steps[i + 1].timed_as && name == steps[i + 1].timed_as) {
      ms = std::max(ms, elapsed_ms[++i]);
    }
    StageTimer::report(name, ms);
  }

  for (const auto& slot : skip_order) {
    if (const std::string* name = std::get_if<std::string>(&slot)) {
      record_skipped(result.skipped_checks, *name);
      continue;
    }
    const std::size_t step = std::get<std::size_t>(slot);
    if (step == references_step) {
      for (const std::string& name : stop_times_skips) record_skipped(result.skipped_checks, name);
    }
    for (const std::string& name : families[step].skipped) record_skipped(result.skipped_checks, name);
  }
  result.notices = join_family_notices(families);
  return result;
}

}  // namespace quellard::k4
