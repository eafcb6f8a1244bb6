#pragma once
// Distances on the Earth and between a location and a polyline, shared by K5 and the analytics families.
// Pure functions over borrowed data; safe on any number of threads at once.
#include <algorithm>
#include <span>
#include <vector>

namespace quellard::geo {

// One (latitude, longitude) pair in decimal degrees.
struct LatLon {
  double lat = 0.0;
  double lon = 0.0;
  friend bool operator==(const LatLon&, const LatLon&) = default;
};

// The extent of a set of points, in degrees.
struct BoundingBox {
  double min_lat = 0.0;
  double max_lat = 0.0;
  double min_lon = 0.0;
  double max_lon = 0.0;
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kEarthDiameterKm = 12742.0;
// Kilometres per degree of latitude in the flat frame.
inline constexpr double kKmPerDegree = 111.0;

// Great-circle distance in km between two points given in degrees.
double haversine_km(double lat1, double lon1, double lat2, double lon2);
// The same with the cosine of each latitude (of the latitude times kDegToRad) worked out beforehand, as for a
// point measured many times: the very same value.
double haversine_km(double lat1, double lon1, double cos_lat1, double lat2, double lon2, double cos_lat2);

// The great-circle length of each segment of a polyline (one fewer than its points) and the kilometres from the
// first point to each point, those lengths summed in point order: the one measure along a polyline that every
// reader shares.
void measure_polyline(std::span<const LatLon> points, std::vector<double>& segment_km, std::vector<double>& cum_km);

// Where the origin (lat0, lon0) of a flat frame of `kx` km per degree of longitude projects onto segment (a, b):
// the parameter along it (0 at a) and the squared km to that point. Every nearest-point search measures so.
struct Projection {
  double t;
  double dist_sq;
};
inline Projection project_on_segment(const LatLon& a, const LatLon& b, double lat0, double lon0, double kx) {
  const double ax = (a.lon - lon0) * kx;
  const double ay = (a.lat - lat0) * kKmPerDegree;
  const double dx = (b.lon - lon0) * kx - ax;
  const double dy = (b.lat - lat0) * kKmPerDegree - ay;
  const double len_sq = dx * dx + dy * dy;
  double t = 0.0;
  if (len_sq >= 1e-12) t = std::clamp((-ax * dx - ay * dy) / len_sq, 0.0, 1.0);
  const double px = ax + t * dx;
  const double py = ay + t * dy;
  return {t, px * px + py * py};
}

// Kilometres per degree of longitude of the flat frame around latitude `lat0`.
double flat_frame_kx(double lat0);

// The per-point value interpolated at the point of the polyline nearest to (lat, lon); the first segment wins a
// tie. `values` holds at least one value per point; `points` is not empty.
double locate_on_polyline(std::span<const LatLon> points, std::span<const double> values, double lat, double lon);

// 0.0 as soon as the polyline comes within sqrt(near_sq) km of (lat, lon) in the flat frame of `kx`, else the
// great-circle distance in km to its nearest point. A single point is always measured, never taken as near.
double distance_to_polyline_km(std::span<const LatLon> points, double lat, double lon, double kx, double near_sq);

}  // namespace quellard::geo
