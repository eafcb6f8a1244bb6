#pragma once
// K5: structures derived once from the typed feed and read by the analytics and the report.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/file_availability.hpp"
#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k5_derived/service_dates.hpp"
#include "k5_derived/shape_lines.hpp"

namespace quellard::k5 {

// Untrimmed service id to the YYYYMMDD dates on which the service runs.
using CalendarBitmap = k2::TextMap<ServiceDates>;

// Lengths and extent of one shape, walked in the entity graph's point order. A shape without a point that has both
// coordinates keeps the start values of the box: the largest finite double for the minima, its negative for the
// maxima.
struct ShapeGeometry {
  // The lengths between consecutive points with coordinates, none spanning a point without them.
  std::span<const double> segment_lengths_km() const {
    return borrowed_segments ? std::span<const double>(*borrowed_segments) : std::span<const double>(own_segments);
  }
  // The shape line's own segment lengths when the walk met its points one by one; else own_segments holds them.
  const std::vector<double>* borrowed_segments = nullptr;
  std::vector<double> own_segments;
  double total_length_km = 0.0;
  double min_lat = std::numeric_limits<double>::max();
  double max_lat = -std::numeric_limits<double>::max();
  double min_lon = std::numeric_limits<double>::max();
  double max_lon = -std::numeric_limits<double>::max();
};

// (latitude cell, longitude cell) of the stop grid.
using GridCell = std::pair<std::int32_t, std::int32_t>;

struct GridCellHash {
  std::size_t operator()(const GridCell& c) const noexcept {
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.first)) << 32) |
                              static_cast<std::uint32_t>(c.second);
    return std::hash<std::uint64_t>()(key);  // the table mixes the bits itself
  }
};

struct PathwayEdge {
  std::string to_stop_id;
  std::size_t pathway_index = 0;  // position in FeedTables::pathways
};

struct DerivedData {
  // The one measure of each shape that every later reader borrows.
  ShapeLines shape_lines;
  k2::TextMap<ShapeGeometry> shape_geometry;
  CalendarBitmap calendar_bitmap;
  // False when calendar.txt or calendar_dates.txt could not be read: the bitmap then holds what the other file says
  // (the metrics read it), but no check may judge a service's days by it.
  bool calendar_complete = true;
  // Cell to the positions of its stops in FeedTables::stops, ascending.
  boost::unordered_flat_map<GridCell, std::vector<std::size_t>, GridCellHash> spatial_index;
  // 0.5 once the grid is built, 0.0 when its step was skipped.
  double spatial_cell_deg = 0.0;
  // Stop id to the edges that leave it, in the order they were added.
  k2::TextMap<std::vector<PathwayEdge>> pathway_graph;
  // fare_id to the route_ids of its fare_rules rows, in row order, repeats kept; the texts are FeedTables'.
  k2::TextMap<std::vector<std::string_view>> fare_routes;
  // origin_id, destination_id and contains_id values of fare_rules.txt.
  k2::TextSet fare_zones;
};

struct K5Output {
  std::vector<Notice> notices;
  // Names of the K5 steps that could not run, in step order.
  std::vector<std::string> skipped_checks;
  DerivedData derived;
};

// K5's findings, skipped steps and derived data; `today` (YYYYMMDD) places the window of a very long calendar.
// Never fails on data. `with_calendar`, when given, runs once the calendar is built, beside the steps still running;
// it may read the derived data's calendar only. `graph_built`, when given, is asked before the graph is first read
// (its shapes' points, by the shapes' geometry), so that K5 may start while K3 builds it: it waits, and answers
// false when the graph will never be built (the run then fails with the error that stopped it).
K5Output k5_derived(const k2::FeedTables& feed, const k3::EntityGraph& graph, const FileAvailability& availability,
                    std::uint32_t today = 0, const std::function<void(const DerivedData&)>& with_calendar = {},
                    const std::function<bool()>& graph_built = {});

// Whether both calendar files could be read (an absent one counts as read): what a service's days are is known only
// then.
bool calendar_complete(const FileAvailability& availability);

// How K5 numbers its findings ("k5/RULE#n"); they are all of shapes.txt.
inline constexpr SinkStage kK5Findings{.id_prefix = "k5"};

}  // namespace quellard::k5
