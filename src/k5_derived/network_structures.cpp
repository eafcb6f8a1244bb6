#include "k5_derived/network_structures.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/worker_pool.hpp"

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
  // By the numbers K2 gave the texts: each fare and zone is looked up by its text once, not once per row, and each
  // fare's list is sized before it is filled. A zone-priced feed's rows are read in ranges side by side: each range
  // counts its rows per fare, so that it then writes its routes into places of their own.
  const std::shared_ptr<const k2::NumberedFareRules> numbers = k2::numbered_fare_rules(feed);
  const std::size_t rows = feed.fare_rules.size();
  // Only the numbers are read, not the records, which are tens of megabytes in a zone-priced feed: a blank fare_id
  // has the number of the empty text, a blank route none, and a route's text is the one its number stands for.
  constexpr std::uint32_t kAbsent = k2::common::TextNumbering::kAbsent;
  const std::uint32_t no_fare = numbers->fares.find(std::string_view()).value_or(kAbsent);
  constexpr std::size_t kSplitFrom = 65536;
  const std::size_t parts = rows < kSplitFrom ? 1 : pool_worker_count();
  const auto range = [&](std::size_t k) { return std::pair{rows * k / parts, rows * (k + 1) / parts}; };
  struct RangeCounts {
    std::vector<std::uint32_t> routes_per_fare;  // then where the range's first route of each fare goes
    std::vector<bool> zone_seen;
  };
  std::vector<RangeCounts> counts(parts);
  run_on_pool(parts, [&](std::size_t k) {
    RangeCounts& own = counts[k];
    own.routes_per_fare.assign(numbers->fares.size(), 0);
    own.zone_seen.assign(numbers->zones.size(), false);
    for (auto [i, end] = range(k); i < end; ++i) {
      const k2::NumberedFareRules::Row& n = numbers->rows[i];
      if (n.fare == no_fare) continue;
      if (n.route != kAbsent) ++own.routes_per_fare[n.fare];
      for (std::uint32_t zone : {n.origin, n.destination, n.contains}) {
        if (zone != kAbsent) own.zone_seen[zone] = true;
      }
    }
  });
  for (std::uint32_t zone = 0; zone < numbers->zones.size(); ++zone) {
    if (std::any_of(counts.begin(), counts.end(), [&](const RangeCounts& c) { return c.zone_seen[zone]; })) {
      derived.fare_zones.insert(std::string(numbers->zones.name(zone)));
    }
  }
  std::vector<std::uint32_t> routes_per_fare(numbers->fares.size(), 0);
  for (RangeCounts& own : counts) {
    for (std::uint32_t fare = 0; fare < routes_per_fare.size(); ++fare) {
      routes_per_fare[fare] += std::exchange(own.routes_per_fare[fare], routes_per_fare[fare]);
    }
  }
  for (std::uint32_t fare = 0; fare < routes_per_fare.size(); ++fare) {
    if (routes_per_fare[fare] != 0) derived.fare_routes[std::string(numbers->fares.name(fare))];
  }
  // Taken once the map has every key: an insertion may move its values.
  std::vector<std::vector<std::string_view>*> routes_of_fare(numbers->fares.size(), nullptr);
  for (std::uint32_t fare = 0; fare < routes_per_fare.size(); ++fare) {
    if (routes_per_fare[fare] == 0) continue;
    routes_of_fare[fare] = &derived.fare_routes.find(numbers->fares.name(fare))->second;
    routes_of_fare[fare]->resize(routes_per_fare[fare]);
  }
  run_on_pool(parts, [&](std::size_t k) {
    std::vector<std::uint32_t>& at = counts[k].routes_per_fare;
    for (auto [i, end] = range(k); i < end; ++i) {
      const k2::NumberedFareRules::Row& n = numbers->rows[i];
      if (n.fare == no_fare || n.route == kAbsent) continue;
      (*routes_of_fare[n.fare])[at[n.fare]++] = numbers->routes.name(n.route);
    }
  });
}

}  // namespace quellard::k5
