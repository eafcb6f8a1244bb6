#include "k5_derived/network_structures.hpp"

#include <cmath>
#include <limits>

namespace quellard::k5 {

std::int32_t grid_cell_of(double degrees, double cell_deg) {
  const double cell = std::floor(degrees / cell_deg);
  if (std::isnan(cell)) return 0;
  if (cell <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (cell >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(cell);
}

void build_spatial_index(const k2::FeedTables& feed, DerivedData& derived) {
  derived.spatial_cell_deg = kSpatialCellDeg;
  for (std::size_t i = 0; i < feed.stops.size(); ++i) {
    const k2::StopRecord& stop = feed.stops[i];
    if (!stop.stop_lat || !stop.stop_lon) continue;
    const GridCell cell{grid_cell_of(*stop.stop_lat, kSpatialCellDeg), grid_cell_of(*stop.stop_lon, kSpatialCellDeg)};
    derived.spatial_index[cell].push_back(i);
  }
}

k2::TextMap<std::vector<PathwayEdge>> build_pathway_graph(const k2::FeedTables& feed) {
  k2::TextMap<std::vector<PathwayEdge>> graph;
  for (std::size_t i = 0; i < feed.pathways.size(); ++i) {
    const k2::PathwayRecord& p = feed.pathways[i];
    if (p.from_stop_id.empty() || p.to_stop_id.empty()) continue;
    graph[p.from_stop_id].push_back({p.to_stop_id, i});
    if (p.is_bidirectional == 1u) graph[p.to_stop_id].push_back({p.from_stop_id, i});
  }
  return graph;
}

void build_fare_network(const k2::FeedTables& feed, DerivedData& derived) {
  for (const k2::FareRuleRecord& rule : feed.fare_rules) {
    if (rule.fare_id.empty()) continue;
    if (rule.route_id) derived.fare_routes[rule.fare_id].push_back(*rule.route_id);
    for (const k2::OptString* zone : {&rule.origin_id, &rule.destination_id, &rule.contains_id}) {
      if (*zone) derived.fare_zones.insert(**zone);
    }
  }
}

}  // namespace quellard::k5
