// The K5 steps in their fixed order; a step whose input file cannot be read is named as skipped and left empty.
#include <chrono>
#include <functional>
#include <span>
#include <vector>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k5_derived/calendar_bitmap.hpp"
#include "k5_derived/k5.hpp"
#include "k5_derived/network_structures.hpp"
#include "k5_derived/shape_geometry.hpp"

namespace quellard::k5 {

namespace {

constexpr CheckInputs kShapeGeometry{.name = "K5::shape_geometry", .files = {"shapes.txt"}};
// The shapes that no trip uses are known only from the trips.
constexpr CheckInputs kUnusedShapes{.name = "K5::shape_geometry::SHP_018", .files = {"trips.txt:shape_id"}};
constexpr CheckInputs kCalendarBitmap{.name = "K5::calendar_bitmap", .files = {"calendar.txt"}};
constexpr CheckInputs kSpatialIndex{.name = "K5::spatial_index", .files = {"stops.txt"}};
constexpr CheckInputs kPathwayGraph{.name = "K5::pathway_graph", .files = {"pathways.txt", "stops.txt"}};
constexpr CheckInputs kFareNetwork{.name = "K5::fare_network", .files = {"fare_rules.txt"}};

// The steps side by side, then, once `graph_built` says the graph is, the shapes' geometry on this thread, timed
// with the first step (the shapes' lines); the lines in the order of the steps. The wait is never a job on the pool:
// the thread that builds the graph may take jobs of batches opened after its own while it waits for them, and would
// then wait for itself. A graph never built leaves the geometry unmeasured: the run fails with what stopped it.
void run_steps_then_geometry(const std::vector<TimedStep>& steps, const std::function<void()>& measure_geometry,
                             const std::function<bool()>& graph_built) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans(steps.size());
  std::vector<std::function<void()>> jobs;
  jobs.reserve(steps.size());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    jobs.emplace_back([&, k] {
      spans[k].first = Clock::now();
      steps[k].run();
      spans[k].second = Clock::now();
    });
  }
  run_side_by_side(std::span<const std::function<void()>>(jobs));
  std::vector<Clock::duration> took(steps.size());
  for (std::size_t k = 0; k < steps.size(); ++k) took[k] = spans[k].second - spans[k].first;
  if (measure_geometry && graph_built()) {
    const auto start = Clock::now();
    measure_geometry();
    spans.front().second = Clock::now();
    took.front() += spans.front().second - start;
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    StageTimer::report_span(steps[k].name, spans[k].first, spans[k].second);
    StageTimer::report(steps[k].name, std::chrono::duration_cast<std::chrono::milliseconds>(took[k]).count());
  }
}

}  // namespace

bool calendar_complete(const FileAvailability& availability) {
  return availability.readable("calendar.txt") && availability.readable("calendar_dates.txt");
}

K5Output k5_derived(const k2::FeedTables& feed, const k3::EntityGraph& graph, const FileAvailability& availability,
                    std::uint32_t today, const std::function<void(const DerivedData&)>& with_calendar,
                    const std::function<bool()>& graph_built) {
  K5Output out;
  NoticeSink findings(kK5Findings, out.notices, "shapes.txt");
  std::vector<std::string>& skipped = out.skipped_checks;

  // The steps read only the typed feed and each fills its own part of the derived data: they run side by side,
  // their lines written after them in the order of the steps, as are the checks they skipped.
  std::vector<TimedStep> steps;
  std::function<void()> measure_geometry;
  if (runs_or_records(availability, kShapeGeometry, skipped)) {
    const bool trips_known = runs_or_records(availability, kUnusedShapes, skipped);
    measure_geometry = [&, trips_known] {
      out.derived.shape_geometry = build_shape_geometry(feed, graph.shape_points, out.derived.shape_lines, findings,
                                                        trips_known);
    };
    steps.push_back({"K5::shape_geometry", [&] {
                       out.derived.shape_lines = build_shape_lines(feed);
                       if (!graph_built) measure_geometry();
                     }});
  }
  // Either calendar file alone still gives dates.
  const bool calendar_step = can_run(availability, kCalendarBitmap) || availability.readable("calendar_dates.txt");
  if (calendar_step) {
    steps.push_back({"K5::calendar_bitmap", [&] {
                       out.derived.calendar_bitmap = build_calendar_bitmap(feed, today);
                       if (with_calendar) with_calendar(out.derived);
                     }});
  } else {
    skipped.emplace_back(kCalendarBitmap.name);
  }
  out.derived.calendar_complete = calendar_complete(availability);
  if (runs_or_records(availability, kSpatialIndex, skipped)) {
    steps.push_back({"K5::spatial_index", [&] { build_spatial_index(feed, out.derived); }});
  }
  if (runs_or_records(availability, kPathwayGraph, skipped)) {
    steps.push_back({"K5::pathway_graph", [&] { out.derived.pathway_graph = build_pathway_graph(feed); }});
  }
  if (runs_or_records(availability, kFareNetwork, skipped)) {
    steps.push_back({"K5::fare_network", [&] { build_fare_network(feed, out.derived); }});
  }
  if (!graph_built) {
    run_timed_side_by_side(steps);
  } else {
    run_steps_then_geometry(steps, measure_geometry, graph_built);
  }
  if (with_calendar && !calendar_step) with_calendar(out.derived);
  return out;
}

}  // namespace quellard::k5
