// The K5 steps in their fixed order; a step whose input file is unavailable is named as skipped and left empty.
#include <algorithm>
#include <initializer_list>

#include "core/stage_timer.hpp"
#include "k5_derived/calendar_bitmap.hpp"
#include "k5_derived/k5.hpp"
#include "k5_derived/network_structures.hpp"
#include "k5_derived/shape_geometry.hpp"

namespace quellard::k5 {

namespace {

bool unavailable(std::span<const std::string> files, std::string_view name) {
  return std::find(files.begin(), files.end(), name) != files.end();
}

}  // namespace

bool calendar_complete(std::span<const std::string> unavailable_files) {
  return !unavailable(unavailable_files, "calendar.txt") && !unavailable(unavailable_files, "calendar_dates.txt");
}

K5Output k5_derived(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                    std::span<const std::string> unavailable_files, std::uint32_t today) {
  K5Output out;
  NoticeSink findings(kK5Findings, out.notices, "shapes.txt");
  auto any_unavailable = [&](std::initializer_list<std::string_view> files) {
    return std::any_of(files.begin(), files.end(),
                       [&](std::string_view f) { return unavailable(unavailable_files, f); });
  };

  if (any_unavailable({"shapes.txt"})) {
    out.skipped_checks.emplace_back("K5::shape_geometry");
  } else {
    StageTimer timer("K5::shape_geometry");
    out.derived.shape_lines = build_shape_lines(feed);
    const bool trips_known = !any_unavailable({"trips.txt"});
    if (!trips_known) out.skipped_checks.emplace_back("K5::shape_geometry::SHP_018");
    out.derived.shape_geometry = build_shape_geometry(feed, graph.shape_points, out.derived.shape_lines, findings,
                                                      trips_known);
  }
  // Either calendar file alone still gives dates.
  if (any_unavailable({"calendar.txt"}) && any_unavailable({"calendar_dates.txt"})) {
    out.skipped_checks.emplace_back("K5::calendar_bitmap");
  } else {
    StageTimer timer("K5::calendar_bitmap");
    out.derived.calendar_bitmap = build_calendar_bitmap(feed, today);
  }
  out.derived.calendar_complete = calendar_complete(unavailable_files);
  if (any_unavailable({"stops.txt"})) {
    out.skipped_checks.emplace_back("K5::spatial_index");
  } else {
    StageTimer timer("K5::spatial_index");
    build_spatial_index(feed, out.derived);
  }
  if (any_unavailable({"pathways.txt", "stops.txt"})) {
    out.skipped_checks.emplace_back("K5::pathway_graph");
  } else {
    StageTimer timer("K5::pathway_graph");
    out.derived.pathway_graph = build_pathway_graph(feed);
  }
  if (any_unavailable({"fare_rules.txt"})) {
    out.skipped_checks.emplace_back("K5::fare_network");
  } else {
    StageTimer timer("K5::fare_network");
    build_fare_network(feed, out.derived);
  }
  return out;
}

}  // namespace quellard::k5
