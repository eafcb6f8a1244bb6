#pragma once
// A stop measured against its candidate shapes.
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/geometry.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

using geo::distance_to_polyline_km;
using geo::flat_frame_kx;
using geo::haversine_km;
using geo::kDegToRad;
using geo::kEarthDiameterKm;
using geo::kKmPerDegree;
using geo::locate_on_polyline;

// One candidate shape of a stop with its distance and the limit that applies to it, both in km.
struct ShapeDistance {
  std::string_view shape_id;
  double distance_km = 0.0;
  double limit_km = 0.0;
};

// Walks the candidate shapes of one stop; every reference must outlive it.
struct ShapeDistanceCursor {
  std::span<const std::string_view> candidates;
  const ViewMap<std::vector<LatLon>>& polylines;
  const ViewSet& rail_shape_ids;
  const ValidationConfig& config;
  double kx = 0.0;
  const ViewMap<BoundingBox>& boxes;
  double lat = 0.0;
  double lon = 0.0;
  std::size_t next = 0;
};

// The next candidate that has a polyline, measured; none once the candidates are exhausted. A stop outside the
// shape's box widened by the limit is beyond it whatever the line's distance, which is still the one given.
std::optional<ShapeDistance> next_shape_distance(ShapeDistanceCursor& cursor);

// A bound from above on haversine_km between two points whose latitudes lie within one box, cheap enough to rule
// a pair out before it is measured: |sin x| <= |x|, the product of the two cosines is at most the square of the
// largest cosine in the box, and asin y <= y / sqrt(1 - y^2). It is widened far beyond its own rounding.
class HaversineBound {
 public:
  explicit HaversineBound(const BoundingBox& box);
  // At least haversine_km(a, b) for points inside the box; infinity where the bound would be loose or a
  // coordinate is not a number.
  // Inline: it runs for each pair of a trip's stops.
  double km(const LatLon& a, const LatLon& b) const {
    const double x = (b.lat - a.lat) * kDegToRad * 0.5;
    const double y = (b.lon - a.lon) * kDegToRad * 0.5;
    const double s = x * x + cos_sq_ * y * y;
    if (!(s < 0.25)) return std::numeric_limits<double>::infinity();
    return kEarthDiameterKm * std::sqrt(s / (1.0 - s)) * (1.0 + 1e-9);
  }

 private:
  double cos_sq_ = 1.0;
};

}  // namespace quellard::k6
