// The task "K6::shp012": shapes far from the stops of their trips.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "core/segment_grid.hpp"
#include "k6_analytics/geo_speed/shape_pair_key.hpp"
#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr std::size_t kListedFarStops = 25;

// Whether the stop lies beyond `limit_m` of the shape. A stop outside the shape's box widened by the limit is
// measured to the box; one inside it to the segments.
bool far_from_shape(const std::vector<LatLon>& points, const BoundingBox* box, const SegmentGrid& grid, LatLon stop,
                    double limit_m) {
  if (box) {
    const double m_lat = limit_m / kMetresPerDegree;
    bool outside = box->min_lat - m_lat > stop.lat || stop.lat > box->max_lat + m_lat;
    if (!outside) {
      const double m_lon = limit_m / (std::cos(stop.lat * kDegToRad) * kMetresPerDegree);
      outside = box->min_lon - m_lon > stop.lon || stop.lon > box->max_lon + m_lon;
    }
    if (outside) {
      const double lat = std::clamp(stop.lat, box->min_lat, box->max_lat);
      const double lon = std::clamp(stop.lon, box->min_lon, box->max_lon);
      return haversine_km(stop.lat, stop.lon, lat, lon) * 1000.0 > limit_m;
    }
  }
  if (points.size() == 1) return haversine_km(stop.lat, stop.lon, points[0].lat, points[0].lon) * 1000.0 > limit_m;
  return stop_far_from_shape(points, grid, stop.lat, stop.lon, limit_m);
}

}  // namespace

NoticeList shapes_far_from_stops(const FeedTables& feed, const ValidationConfig& config, const K6Index& index,
                                 const ShapeIndex& shapes, const ViewSet& rail_shape_ids,
                                 SharedStopPatterns* patterns) {
  StageTimer timer("K6::shp012");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  StageTimer body("K6::shp012::body");

  const k2::StopTimesIndex& st = *index.stop_times_index;
  const auto& shape_ids = feed.trip_lookup.shape_ids;
  auto limit_of = [&](std::string_view shape_id) {
    return rail_shape_ids.contains(shape_id) ? config.stop_far_from_shape_m_rail : config.stop_far_from_shape_m;
  };

  // A stop goes by its place in the stop_times intern table, with one more slot for the rows whose stop_id is
  // empty or unknown; a shape by its place in the trips' table. Both tables hold each text once.
  const auto& intern = st.stop_intern;
  const auto no_stop = static_cast<std::uint32_t>(intern.size());
  std::vector<std::uint32_t> stop_key(intern.size());
  std::vector<std::optional<LatLon>> coords_of(intern.size() + 1);
  for (std::uint32_t i = 0; i <= no_stop; ++i) {
    const std::string_view id = i < no_stop ? std::string_view(intern[i]) : std::string_view();
    if (i < no_stop) stop_key[i] = id.empty() ? no_stop : i;
    if (i < no_stop && id.empty()) continue;
    coords_of[i] = index.stops.coords(id);
  }
  auto stop_text = [&](std::uint32_t key) {
    return key < no_stop ? std::string_view(intern[key]) : std::string_view();
  };

  // Each shape's trips with stop_times rows, in trips.txt order, one of each stop pattern: the far stops of a shape
  // are a set, which a trip repeating another's stops adds nothing to.
  struct ShapeTrips {
    std::vector<std::span<const k2::StopTimeRow>> runs;
  };
  std::vector<ShapeTrips> by_shape(shape_ids.size());
  const std::shared_ptr<const StopPatterns> stop_patterns = stop_patterns_of(patterns, index.trip_runs);
  boost::unordered_flat_set<std::uint64_t> shape_patterns;
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const k2::TripRecord& trip = feed.trips[k];
    if (trip.shape_index == 0 || trip.shape_index >= shape_ids.size()) continue;
    if (shape_ids[trip.shape_index].empty()) continue;
    const std::span<const k2::StopTimeRow>* rows = index.rows_of(k);
    if (!rows) continue;
    const std::uint32_t pattern = stop_patterns->of_run[index.record_run[k]];
    if (!shape_patterns.insert(std::uint64_t{trip.shape_index} << 32 | pattern).second) continue;
    by_shape[trip.shape_index].runs.push_back(*rows);
  }

  // The far stops of each shape, shapes in parts on the pool; a stop is measured once per shape.
  std::vector<std::vector<std::string_view>> far_of(shape_ids.size());
  constexpr std::size_t kShapesPerPart = 32;
  const std::size_t parts = (shape_ids.size() + kShapesPerPart - 1) / kShapesPerPart;
  run_on_pool(parts, [&](std::size_t part) {
    std::vector<std::uint32_t> seen(no_stop + 1, 0);
    const std::size_t end = std::min(shape_ids.size(), (part + 1) * kShapesPerPart);
    for (std::size_t s = std::max<std::size_t>(1, part * kShapesPerPart); s < end; ++s) {
      if (by_shape[s].runs.empty()) continue;
      const std::string_view shape_id = shape_ids[s];
      auto line = shapes.find(shape_id);
      if (line == shapes.end()) continue;
      const std::vector<LatLon>& points = line->second.points;
      const BoundingBox* box = &line->second.box;
      const double limit = limit_of(shape_id);
      const auto stamp = static_cast<std::uint32_t>(s);
      for (const std::span<const k2::StopTimeRow>& run : by_shape[s].runs) {
        for (const k2::StopTimeRow& row : run) {
          const std::uint32_t key = row.stop_index < no_stop ? stop_key[row.stop_index] : no_stop;
          const std::optional<LatLon>& coords = coords_of[key];
          if (!coords || seen[key] == stamp) continue;
          seen[key] = stamp;
          if (far_from_shape(points, box, line->second.grid, *coords, limit)) far_of[s].push_back(stop_text(key));
        }
      }
    }
  });
  ViewMap<std::vector<std::string_view>> far_stops;
  for (std::size_t s = 1; s < far_of.size(); ++s) {
    if (!far_of[s].empty()) far_stops.emplace(std::string_view(shape_ids[s]), std::move(far_of[s]));
  }

  std::vector<std::string_view> order;
  order.reserve(far_stops.size());
  for (const auto& [shape_id, stops] : far_stops) order.push_back(shape_id);
  std::sort(order.begin(), order.end());
  for (std::string_view shape_id : order) {
    std::vector<std::string_view>& stops = far_stops[shape_id];
    std::sort(stops.begin(), stops.end());
    const std::size_t count = stops.size();
    const double limit = limit_of(shape_id);
    std::string listed;
    for (std::size_t i = 0; i < count && i < kListedFarStops; ++i) {
      if (i > 0) listed += ',';
      listed += stops[i];
    }
    const std::string stops_text = std::to_string(count), limit_text = fmt::format("{:.0f}", limit);
    if (Notice* n = raise_at(findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
                             {.rule = "SHP_012",
                              .field = "shape_pt_lat|shape_pt_lon",
                              .observed = fmt::format("{} (>{}m)", stops_text, limit_text),
                              .args = {{"stops", stops_text}, {"limit_m", limit_text}}})) {
      n->details = Details{{"far_stops", std::move(listed)}};
    }
  }
  body.end();
  return notices;
}

}  // namespace quellard::k6
