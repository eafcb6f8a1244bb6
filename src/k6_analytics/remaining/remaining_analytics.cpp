// The task "K6::remaining_analytics": shared maps built once, then twenty-eight sub-steps in a fixed order, each
// under its own timer. A few pieces of work run between two timers and count only under the task's own.
#include "core/stage_timer.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/remaining/remaining.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

namespace rem {

// Draws on the task's own counter and only builds the notice; adding it to the list is left to the
// caller, as in t.push(t.make(...)).
Notice Task::make(std::string_view rule, EntityType entity_type, OptText entity_id, OptText scope_key,
                  std::string_view file, std::optional<std::uint64_t> line, OptText field, OptText observed,
                  OptText expected, std::string message, std::string_view remediation) {
  return make_k6_notice(counter, rule, entity_type, std::move(entity_id), std::move(scope_key), std::string(file),
                        line, std::move(field), std::move(observed), std::move(expected), std::move(message),
                        remediation);
}

namespace {

// The timer is a named local so that it lives until work() has returned; a temporary would be gone
// before the work began.
template <class F>
void timed(std::string_view step, F&& work) {
  StageTimer timer("K6::rem::" + std::string(step));
  work();
}

}  // namespace

// Runs the steps one after another on the same task. Their order here is the order in which they
// add their findings, so moving a step can move its notices in the result.
void run_remaining_steps(Task& t) {
  // Comes first so that t.maps is filled before any check runs.
  timed("build_maps", [&] { t.maps = build_shared_maps(t.in); });
  timed("shp_023", [&] { check_shape_dist_stalls(t); });
  timed("stm_017", [&] { check_trips_missing_shape_dist(t); });
  timed("shp_030", [&] { check_shape_points_missing_dist(t); });
  timed("geo_007", [&] { check_critical_shape_jumps(t); });
  {
    // Prepared outside the step's timer. The inner block releases it as soon as its one step is
    // done.
    const StopShapePrep prep = prepare_stops_far_from_shapes(t);
    timed("geo_009_shp_013", [&] { check_stops_far_from_shapes(t, prep); });
  }
  timed("shp_024", [&] { check_stop_times_dist_position(t); });
  timed("shp_025", [&] { check_stop_times_dist_beyond_shape(t); });
  timed("geo_012", [&] { check_stop_clusters(t); });
  report_coordinate_coverage(t);
  timed("opr_005", [&] { check_headway_outliers(t); });
  timed("opr_013", [&] { check_single_direction_routes(t); });
  check_trips_without_stop_times(t);
  check_stops_without_coordinates(t);
  check_unused_agencies(t);
  check_routes_without_shapes(t);
  check_missing_directions(t);
  check_single_trip_blocks(t);
  timed("stp_020", [&] { check_unused_stops(t); });
  // Kept in the task rather than in a local, so it is set for the steps from here on; the steps
  // above run before it is filled.
  t.order = prepare_shape_order(t);
  timed("shp_016", [&] { check_reversed_shapes(t); });
  timed("shp_017", [&] { check_stop_order_along_shapes(t); });
  timed("shp_014", [&] { check_shape_ends(t); });
  timed("stp_029", [&] { check_stops_far_from_parent(t); });
  timed("stp_030", [&] { check_childless_stations(t); });
  // One walk over the stop times serves both case checks, each of which takes its own list from
  // the result.
  const HeadsignCases headsigns = collect_stop_headsign_cases(t);
  timed("dq_018", [&] { check_all_caps_names(t, headsigns); });
  timed("dq_019", [&] { check_all_lowercase_names(t, headsigns); });
  timed("dq_020", [&] { check_blank_trip_headsigns(t); });
  timed("opr_009", [&] { check_late_night_departures(t); });
  timed("opr_017", [&] { check_very_short_trips(t); });
  timed("opr_010", [&] { check_route_policy_conflicts(t); });
  timed("opr_014", [&] { check_long_transfer_times(t); });
  timed("trf_011", [&] { check_distant_transfers(t); });
  timed("shp_015", [&] { check_sparse_shapes(t); });
  timed("shp_020", [&] { check_repeated_shape_points(t); });
  timed("shp_009", [&] { check_self_intersecting_shapes(t); });
}

}  // namespace rem

NoticeList remaining_analytics(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                               const K6Index& index, const ShapeIndex& shapes, const ViewSet& rail_shape_ids) {
  StageTimer timer("K6::remaining_analytics");
  // The braces match the members of Task by position: the inputs come first and the rest start out
  // empty.
  rem::Task task{rem::Inputs{feed, derived, config, index, shapes, rail_shape_ids}, {}, {}, {}, {}, 0};
  rem::run_remaining_steps(task);
  // A member of a local is not moved by a plain return, so without std::move the whole list would
  // be copied.
  return std::move(task.notices);
}

}  // namespace quellard::k6
