#pragma once
// Distances on the Earth and between a location and a polyline, shared by K5 and the analytics families.
// Pure functions over borrowed data; safe on any number of threads at once.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "driver/config.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kEarthDiameterKm = 12742.0;
// Kilometres per degree of latitude in the flat frame.
inline constexpr double kKmPerDegree = 111.0;

// Great-circle distance in km between two points given in degrees.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

// Kilometres per degree of longitude of the flat frame around latitude `lat0`.
double flat_frame_kx(double lat0);

// The per-point value interpolated at the point of the polyline nearest to (lat, lon); the first segment wins a
// tie. `values` holds at least one value per point; `points` is not empty.
double locate_on_polyline(std::span<const LatLon> points, std::span<const double> values, double lat, double lon);

// 0.0 as soon as the polyline comes within sqrt(near_sq) km of (lat, lon) in the flat frame of `kx`, else the
// great-circle distance in km to its nearest point. A single point is always measured, never taken as near.
double distance_to_polyline_km(std::span<const LatLon> points, double lat, double lon, double kx, double near_sq);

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
// shape's box widened by the limit is measured to the box, not to the shape.
std::optional<ShapeDistance> next_shape_distance(ShapeDistanceCursor& cursor);

}  // namespace quellard::k6
