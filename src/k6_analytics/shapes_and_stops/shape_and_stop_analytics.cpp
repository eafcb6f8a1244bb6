// The task "K6::remaining_analytics": shared maps built once, then its sub-steps in a fixed order, each under its
// own timer. A few pieces of work run between two timers and count only under the task's own.
#include <chrono>
#include <functional>
#include <optional>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

namespace shapes_and_stops {

namespace {

// One sub-step: its timer name (empty for work counted only under the task's timer) and the group of sub-steps
// it runs in. Groups run at once on the pool; a group's sub-steps run in order on its own Task, which they share.
struct Step {
  std::string_view name;
  std::size_t group;
  std::function<void(Task&)> run;
  // For a letter-case sub-step: where `later` keeps the place of its list, when it is left for the end of K6.
  std::size_t LetterCaseLater::*later_list = nullptr;
};

// Group 1 holds the sub-steps that share the shape-order caches, group 5 the stops far from their shapes with
// their working maps, group 3 the name checks after the headsign cases; the other groups
// are sub-steps of about the same length, so that no group holds the task up (group 8 the short trips, long where
// trips are; group 9 the headway outliers, which read every trip's first departure).
constexpr std::size_t kGroups = 10;
// The groups as they are claimed, longest first (the shape-order walk after its sort of the trips, the shapes'
// crossings, the stops on their shapes, those far from them): a long group claimed last would hold the task up
// alone.
constexpr std::size_t kGroupsLongestFirst[kGroups] = {1, 7, 0, 5, 4, 2, 9, 6, 3, 8};

}  // namespace

std::vector<NoticeList> run_sub_steps(const Inputs& in, const SharedMaps& maps, ShapeOrderMaps& order,
                                      LetterCaseLater* later) {
  std::optional<StopShapePrep> far_prep;
  std::optional<HeadsignCases> headsigns;
  const std::vector<Step> steps = {
      {"shp_023", 2, [](Task& t) { check_shape_dist_stalls(t); }},
      {"stm_017", 2, [](Task& t) { check_trips_missing_shape_dist(t); }},
      {"shp_030", 2, [](Task& t) { check_shape_points_missing_dist(t); }},
      {"geo_007", 2, [](Task& t) { check_critical_shape_jumps(t); }},
      {"", 5, [&](Task& t) { far_prep.emplace(prepare_stops_far_from_shapes(t.in)); }},
      {"geo_009_shp_013", 5,
       [&](Task& t) {
         check_stops_far_from_shapes(t, *far_prep);
         far_prep.reset();
       }},
      {"shp_024", 0, [](Task& t) { check_stop_times_dist_position(t); }},
      {"shp_025", 2, [](Task& t) { check_stop_times_dist_beyond_shape(t); }},
      {"geo_012", 6, [](Task& t) { check_stop_clusters(t); }},
      {"", 6, [](Task& t) { report_coordinate_coverage(t); }},
      {"opr_005", 9, [](Task& t) { check_headway_outliers(t); }},
      {"opr_013", 6, [](Task& t) { check_single_direction_routes(t); }},
      {"", 6, [](Task& t) { check_trips_without_stop_times(t); }},
      {"", 6, [](Task& t) { check_stops_without_coordinates(t); }},
      {"", 6, [](Task& t) { check_unused_agencies(t); }},
      {"", 6, [](Task& t) { check_routes_without_shapes(t); }},
      {"", 6, [](Task& t) { check_missing_directions(t); }},
      {"", 6, [](Task& t) { check_single_trip_blocks(t); }},
      {"stp_020", 6, [](Task& t) { check_unused_stops(t); }},
      {"", 1, [](Task& t) { order_runs_by_trip_id(t); }},
      {"shp_016", 1, [](Task& t) { check_reversed_shapes(t); }},
      {"shp_017", 1, [](Task& t) { check_stop_order_along_shapes(t); }},
      {"shp_014", 4, [](Task& t) { check_shape_ends(t); }},
      {"stp_029", 3, [](Task& t) { check_stops_far_from_parent(t); }},
      {"stp_030", 3, [](Task& t) { check_childless_stations(t); }},
      {"", 3, [&](Task& t) { headsigns.emplace(collect_stop_headsign_cases(t)); }},
      {"dq_018", 3,
       [&](Task& t) {
         if (!later) check_all_caps_names(t, *headsigns);
       },
       &LetterCaseLater::caps_list},
      {"dq_019", 3,
       [&](Task& t) {
         if (!later) check_all_lowercase_names(t, *headsigns);
       },
       &LetterCaseLater::lowercase_list},
      {"dq_020", 3, [](Task& t) { check_blank_trip_headsigns(t); }},
      {"opr_009", 3, [](Task& t) { check_late_night_departures(t); }},
      {"opr_017", 8, [](Task& t) { check_very_short_trips(t); }},
      {"opr_010", 3, [](Task& t) { check_route_policy_conflicts(t); }},
      {"opr_014", 3, [](Task& t) { check_long_transfer_times(t); }},
      {"trf_011", 3, [](Task& t) { check_distant_transfers(t); }},
      {"shp_015", 7, [](Task& t) { check_sparse_shapes(t); }},
      {"shp_020", 7, [](Task& t) { check_repeated_shape_points(t); }},
      {"shp_009", 7, [](Task& t) { check_self_intersecting_shapes(t); }},
  };
  // Each sub-step's findings and time are kept in its own slot, then joined in the order above.
  std::vector<NoticeList> found(steps.size());
  std::vector<long long> ms(steps.size(), 0);
  run_on_pool(kGroups, [&](std::size_t claimed) {
    const std::size_t group = kGroupsLongestFirst[claimed];
    Task t{.in = in, .maps = maps, .order = order};
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (steps[k].group != group) continue;
      const auto start = std::chrono::steady_clock::now();
      steps[k].run(t);
      ms[k] = StageTimer::ms_since(start);
      if (!steps[k].name.empty()) {
        StageTimer::report_span("K6::rem::" + std::string(steps[k].name), start, std::chrono::steady_clock::now());
      }
      found[k] = std::move(t.notices);
      t.notices = {};
    }
  });
  // The letter-case sub-steps keep their lines, with the little time they take here.
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (later && steps[k].later_list) later->*steps[k].later_list = k;
    if (!steps[k].name.empty()) StageTimer::report("K6::rem::" + std::string(steps[k].name), ms[k]);
  }
  if (later && headsigns) later->headsigns = std::move(*headsigns);
  return found;
}

}  // namespace shapes_and_stops

std::vector<NoticeList> shape_and_stop_analytics(const FeedTables& feed, const DerivedData& derived,
                                                 const ValidationConfig& config, const K6Index& index,
                                                 const ShapeIndex& shapes, const ViewSet& rail_shape_ids,
                                                 shapes_and_stops::LetterCaseLater* later,
                                                 FileAvailability availability, SharedStopPatterns* patterns) {
  StageTimer timer("K6::remaining_analytics");
  const shapes_and_stops::Inputs in{.feed = feed,
                                    .derived = derived,
                                    .config = config,
                                    .index = index,
                                    .shapes = shapes,
                                    .rail_shape_ids = rail_shape_ids,
                                    .availability = availability,
                                    .patterns = patterns};
  shapes_and_stops::SharedMaps maps;
  shapes_and_stops::ShapeOrderMaps order;
  run_side_by_side(
      [&] {
        StageTimer step("K6::rem::build_maps");
        maps = shapes_and_stops::build_shared_maps(in);
      },
      [&] { order = shapes_and_stops::prepare_shape_order(in); });
  return shapes_and_stops::run_sub_steps(in, maps, order, later);
}

}  // namespace quellard::k6
