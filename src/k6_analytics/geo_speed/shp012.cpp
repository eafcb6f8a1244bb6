// The task "K6::shp012": shapes far from the stops of their trips.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "core/stage_timer.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/geo_speed/segment_grid.hpp"
#include "k6_analytics/geo_speed/shape_pair_key.hpp"
#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

namespace {

// Used just to turn the metre limit into degree margins for the box test; the distances compared
// with the limit come from the haversine or segment helpers.
constexpr double kMetresPerDegree = 111320.0;
constexpr std::size_t kListedFarStops = 25;

// Whether the stop lies beyond `limit_m` of the shape. A stop outside the shape's box widened by the limit is
// measured to the box; one inside it to the segments.
bool far_from_shape(const std::vector<LatLon>& points, const BoundingBox* box, const SegmentGrid& grid, LatLon stop,
                    double limit_m) {
  if (box) {
    // A limit of 100 m gives a margin of about 0.0009 degrees of latitude.
    const double m_lat = limit_m / kMetresPerDegree;
    bool outside = box->min_lat - m_lat > stop.lat || stop.lat > box->max_lat + m_lat;
    if (!outside) {
      // A degree of longitude shrinks with the cosine of the latitude, so the margin grows: at 60
      // degrees the cosine is 0.5 and 100 m becomes about 0.0018 degrees.
      const double m_lon = limit_m / (std::cos(stop.lat * kDegToRad) * kMetresPerDegree);
      outside = box->min_lon - m_lon > stop.lon || stop.lon > box->max_lon + m_lon;
    }
    if (outside) {
      // Clamping moves the stop to the box's edge or corner. The points lie within the box, so a
      // stop too far from it is too far from the line as well, and no segment need be searched.
      const double lat = std::clamp(stop.lat, box->min_lat, box->max_lat);
      const double lon = std::clamp(stop.lon, box->min_lon, box->max_lon);
      return haversine_km(stop.lat, stop.lon, lat, lon) * 1000.0 > limit_m;
    }
  }
  // A single point forms no segment, so the distance is taken to the point itself.
  if (points.size() == 1) return haversine_km(stop.lat, stop.lon, points[0].lat, points[0].lon) * 1000.0 > limit_m;
  return stop_far_from_shape(points, grid, stop.lat, stop.lon, limit_m);
}

}  // namespace

// Gathers the far stops of each shape over all its trips, then raises one SHP_012 notice per shape
// that has some. Trips without a usable shape or without stop_times rows add nothing.
NoticeList shp012(const FeedTables& feed, const ValidationConfig& config, const K6Index& index,
                  const ShapeIndex& shapes, const ViewSet& rail_shape_ids) {
  StageTimer timer("K6::shp012");
  NoticeList notices;
  std::uint32_t counter = 0;
  const StopCoordMap stop_coords = build_stop_coord_map(feed.stops);
  StageTimer body("K6::shp012::body");

  const k2::StopTimesIndex& st = *index.stop_times_index;
  const auto& shape_ids = feed.trip_lookup.shape_ids;
  auto limit_of = [&](std::string_view shape_id) {
    return rail_shape_ids.contains(shape_id) ? config.stop_far_from_shape_m_rail : config.stop_far_from_shape_m;
  };
  boost::unordered_flat_map<ShapeStopKey, bool, ShapeStopKeyHash> far_cache;
  ViewMap<SegmentGrid> grids;
  ViewMap<std::vector<std::string_view>> far_stops;

  for (const k2::TripRecord& trip : feed.trips) {
    // The bounds test must come before the shape_ids lookup below; index 0 is passed over too.
    if (trip.shape_index == 0 || trip.shape_index >= shape_ids.size()) continue;
    const std::string_view shape_id = shape_ids[trip.shape_index];
    if (shape_id.empty()) continue;
    auto points_it = shapes.shape_points.find(shape_id);
    if (points_it == shapes.shape_points.end()) continue;
    auto rows_it = index.trip_rows.find(std::string_view(trip.trip_id));
    if (rows_it == index.trip_rows.end()) continue;
    const std::vector<LatLon>& points = points_it->second;
    auto box_it = shapes.shape_bbox.find(shape_id);
    const BoundingBox* box = box_it == shapes.shape_bbox.end() ? nullptr : &box_it->second;
    const double limit = limit_of(shape_id);
    // Fetched anew for each trip, so no pointer into grids is kept while another shape's grid is
    // inserted.
    const SegmentGrid* grid = nullptr;

    for (const k2::StopTimeRow& row : rows_it->second) {
      const std::string_view stop_id = row_stop_id(st, row);
      auto coords = stop_coords.find(stop_id);
      // A stop without coordinates can't be measured and isn't counted as far.
      if (coords == stop_coords.end()) continue;
      // Fresh is true just the first time a shape meets a stop. Ten trips sharing one shape and
      // the same 30 stops make 300 lookups but 30 measurements, and a far stop enters the list
      // once, so the later count is of distinct stops.
      auto [cached, fresh] = far_cache.try_emplace(ShapeStopKey{shape_id, stop_id}, false);
      if (fresh) {
        // The grid is built when a shape first needs a measurement, and later trips of that shape
        // find it again.
        if (!grid) grid = &grids.try_emplace(shape_id, points).first->second;
        cached->second = far_from_shape(points, box, *grid, coords->second, limit);
        if (cached->second) far_stops[shape_id].push_back(stop_id);
      }
    }
  }

  std::vector<std::string_view> order;
  order.reserve(far_stops.size());
  for (const auto& [shape_id, stops] : far_stops) order.push_back(shape_id);
  // Sorting makes the notice order independent of the map's iteration order.
  std::sort(order.begin(), order.end());
  for (std::string_view shape_id : order) {
    std::vector<std::string_view>& stops = far_stops[shape_id];
    // Sorted before the cut below, so the stops listed don't depend on trip order.
    std::sort(stops.begin(), stops.end());
    const std::size_t count = stops.size();
    const double limit = limit_of(shape_id);
    std::string listed;
    // With 40 far stops the message still says 40, while the details list the first 25.
    for (std::size_t i = 0; i < count && i < kListedFarStops; ++i) {
      if (i > 0) listed += ',';
      listed += stops[i];
    }
    const std::string id(shape_id);
    Notice n = make_k6_notice(
        counter, "SHP_012", EntityType::Shape, id, id, "shapes.txt", std::nullopt, "shape_pt_lat|shape_pt_lon",
        fmt::format("{} (>{:.0f}m)", count, limit), std::nullopt,
        fmt::format("'{}' güzergah şekli {} duraktan >{:.0f}m uzakta — güzergah doğru çizilmemiş olabilir.", id, count,
                    limit),
        "shapes.txt noktalarını durak konumlarına yaklaştırın.");
    n.details = Details{{"far_stops", std::move(listed)}};
    notices.push_back(std::move(n));
  }
  body.end();
  return notices;
}

}  // namespace quellard::k6
