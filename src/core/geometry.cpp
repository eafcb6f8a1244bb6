/*
 * Measures great-circle lengths by the haversine formula and finds the point of a polyline nearest
 * to a location. The searches compare segments by squared distance in a flat frame centred on that
 * location, which takes no trigonometry per segment; distance_to_polyline_km then measures the
 * winner by haversine. Nothing is kept between calls, and both searches refuse an empty polyline
 * with an InvariantError.
 */
#include "core/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/notice.hpp"

namespace quellard::geo {

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  return haversine_km(lat1, lon1, std::cos(lat1 * kDegToRad), lat2, lon2, std::cos(lat2 * kDegToRad));
}

double haversine_km(double lat1, double lon1, double cos_lat1, double lat2, double lon2, double cos_lat2) {
  const double s_lat = std::sin((lat2 - lat1) * kDegToRad * 0.5);
  const double s_lon = std::sin((lon2 - lon1) * kDegToRad * 0.5);
  const double a = s_lat * s_lat + s_lon * s_lon * cos_lat2 * cos_lat1;
  // Rounding near antipodes, or a latitude beyond the poles, can push `a` out of [0, 1], where asin and sqrt
  // would give NaN instead of a length.
  return kEarthDiameterKm * std::asin(std::sqrt(std::clamp(a, 0.0, 1.0)));
}

void measure_polyline(std::span<const LatLon> points, std::vector<double>& segment_km, std::vector<double>& cum_km) {
  // The empty case is split off because size() - 1 would wrap round to a huge unsigned count.
  segment_km.assign(points.empty() ? 0 : points.size() - 1, 0.0);
  cum_km.assign(points.size(), 0.0);
  if (points.empty()) return;
  // Each latitude's cosine once, for the segments on both sides of the point.
  double cos_previous = std::cos(points[0].lat * kDegToRad);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double cos_here = std::cos(points[i].lat * kDegToRad);
    segment_km[i - 1] = haversine_km(points[i - 1].lat, points[i - 1].lon, cos_previous, points[i].lat, points[i].lon,
                                     cos_here);
    cum_km[i] = cum_km[i - 1] + segment_km[i - 1];
    cos_previous = cos_here;
  }
}

// The floor keeps the scale above zero near a pole, so differences in longitude still count: at 90
// degrees it gives 111 * 0.001 = 0.111 km per degree.
double flat_frame_kx(double lat0) { return kKmPerDegree * std::max(std::cos(lat0 * kDegToRad), 0.001); }

double locate_on_polyline(std::span<const LatLon> points, std::span<const double> values, double lat, double lon) {
  if (points.empty() || values.size() < points.size()) {
    throw InvariantError("locate_on_polyline needs a point and a value per point");
  }
  if (points.size() == 1) return 0.0;
  const double kx = flat_frame_kx(lat);
  double best = std::numeric_limits<double>::infinity();
  double result = 0.0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Projection p = project_on_segment(points[i], points[i + 1], lat, lon, kx);
    if (p.dist_sq < best) {
      best = p.dist_sq;
      // With values 10 and 14 at the segment's ends and t = 0.25, the result is 11.
      result = values[i] + p.t * (values[i + 1] - values[i]);
    }
  }
  return result;
}

double distance_to_polyline_km(std::span<const LatLon> points, double lat, double lon, double kx, double near_sq) {
  if (points.empty()) throw InvariantError("distance_to_polyline_km needs a point");
  if (points.size() == 1) return haversine_km(lat, lon, points[0].lat, points[0].lon);
  double best = std::numeric_limits<double>::infinity();
  LatLon nearest = points[0];
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const LatLon& a = points[i];
    const LatLon& b = points[i + 1];
    const Projection p = project_on_segment(a, b, lat, lon, kx);
    if (p.dist_sq < best) {
      best = p.dist_sq;
      nearest = {a.lat + p.t * (b.lat - a.lat), a.lon + p.t * (b.lon - a.lon)};
    }
    // Tested after each segment, so a near polyline ends the walk early. near_sq = 0.25 means
    // within half a kilometre; a negative near_sq never ends it.
    if (near_sq >= best) return 0.0;
  }
  return haversine_km(lat, lon, nearest.lat, nearest.lon);
}

}  // namespace quellard::geo
