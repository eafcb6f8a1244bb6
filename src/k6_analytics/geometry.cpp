/*
 * Measures a stop against its candidate shapes, one per call, and prepares the cosine factor of a
 * cheap upper bound on haversine distance. The cursor holds the walk's position, so a caller
 * repeats next_shape_distance on the same cursor until it returns nothing. HaversineBound does its
 * trigonometry once, at construction, and km() reads only the stored square.
 */
#include "k6_analytics/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/notice.hpp"

namespace quellard::k6 {

std::optional<ShapeDistance> next_shape_distance(ShapeDistanceCursor& c) {
  while (c.next < c.candidates.size()) {
    // The cursor moves on before the checks, so a skipped candidate is not met again.
    const std::string_view shape_id = c.candidates[c.next++];
    auto line = c.polylines.find(shape_id);
    if (line == c.polylines.end() || line->second.empty()) continue;
    const double limit_m = c.rail_shape_ids.contains(shape_id) ? c.config.stop_far_from_shape_m_rail
                                                               : c.config.stop_far_from_shape_m;
    const double t = limit_m / 1000.0;
    // Slightly inside the squared limit: 100 m gives t = 0.1 and near_sq = 0.0098, about 99 m.
    const double near_sq = t * t * 0.98;
    auto box_it = c.boxes.find(shape_id);
    if (box_it == c.boxes.end()) {
      return ShapeDistance{shape_id, distance_to_polyline_km(line->second, c.lat, c.lon, c.kx, near_sq), t};
    }
    const BoundingBox& box = box_it->second;
    // std::clamp below is undefined when its lower bound exceeds its upper one.
    if (box.min_lat > box.max_lat || box.min_lon > box.max_lon) {
      throw InvariantError("bounding box of shape '" + std::string(shape_id) + "' is inverted");
    }
    const bool outside = c.lat < box.min_lat - t / kKmPerDegree || c.lat > box.max_lat + t / kKmPerDegree ||
                         c.lon < box.min_lon - t / c.kx || c.lon > box.max_lon + t / c.kx;
    const double to_line = distance_to_polyline_km(line->second, c.lat, c.lon, c.kx, near_sq);
    if (!outside) return ShapeDistance{shape_id, to_line, t};
    // Beyond the limit for certain: the line's distance, never under the box's.
    const double lat = std::clamp(c.lat, box.min_lat, box.max_lat);
    const double lon = std::clamp(c.lon, box.min_lon, box.max_lon);
    return ShapeDistance{shape_id, std::fmax(to_line, haversine_km(c.lat, c.lon, lat, lon)), t};
  }
  return std::nullopt;
}

HaversineBound::HaversineBound(const BoundingBox& box) {
  // On one side of the equator the largest cosine is at the latitude nearest it: for 30 to 60
  // degrees, cos² 30 = 0.75. A box that straddles the equator, or has a latitude out of range or
  // NaN, keeps 1.0, which no squared cosine exceeds.
  const bool one_side = box.min_lat >= 0.0 || box.max_lat <= 0.0;
  if (one_side && box.min_lat >= -90.0 && box.max_lat <= 90.0) {
    const double c = std::cos(std::min(std::fabs(box.min_lat), std::fabs(box.max_lat)) * kDegToRad);
    cos_sq_ = std::min(1.0, c * c);
  }
}

}  // namespace quellard::k6
