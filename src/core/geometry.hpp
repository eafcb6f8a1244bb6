#pragma once
// Distances on the Earth and between a location and a polyline, shared by K5 and the analytics families.
// Pure functions over borrowed data; safe on any number of threads at once.
#include <span>
#include <vector>

namespace quellard::geo {

// One (latitude, longitude) pair in decimal degrees.
struct LatLon {
  double lat = 0.0;
  double lon = 0.0;
  friend bool operator==(const LatLon&, const LatLon&) = default;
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

// Kilometres from the first point to each point, the great-circle lengths summed in point order: the one
// measure along a polyline that every reader shares.
std::vector<double> cumulative_km(std::span<const LatLon> points);

// Kilometres per degree of longitude of the flat frame around latitude `lat0`.
double flat_frame_kx(double lat0);

// The per-point value interpolated at the point of the polyline nearest to (lat, lon); the first segment wins a
// tie. `values` holds at least one value per point; `points` is not empty.
double locate_on_polyline(std::span<const LatLon> points, std::span<const double> values, double lat, double lon);

// 0.0 as soon as the polyline comes within sqrt(near_sq) km of (lat, lon) in the flat frame of `kx`, else the
// great-circle distance in km to its nearest point. A single point is always measured, never taken as near.
double distance_to_polyline_km(std::span<const LatLon> points, double lat, double lon, double kx, double near_sq);

}  // namespace quellard::geo
