#include "core/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/notice.hpp"

namespace quellard::geo {

namespace {

// A point of the polyline in the flat frame around the query location.
struct FlatPoint {
  double x;
  double y;
};

FlatPoint to_flat(const LatLon& p, double lat0, double lon0, double kx) {
  return {(p.lon - lon0) * kx, (p.lat - lat0) * kKmPerDegree};
}

// Parameter along segment (a, b) of the projection of the origin, and the squared distance to it.
struct Projection {
  double t;
  double dist_sq;
};

Projection project_origin(FlatPoint a, FlatPoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len_sq = dx * dx + dy * dy;
  double t = 0.0;
  if (len_sq >= 1e-12) t = std::clamp((-a.x * dx - a.y * dy) / len_sq, 0.0, 1.0);
  const double px = a.x + t * dx;
  const double py = a.y + t * dy;
  return {t, px * px + py * py};
}

}  // namespace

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

std::vector<double> cumulative_km(std::span<const LatLon> points) {
  std::vector<double> cum(points.size(), 0.0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    cum[i] = cum[i - 1] + haversine_km(points[i - 1].lat, points[i - 1].lon, points[i].lat, points[i].lon);
  }
  return cum;
}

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
    const Projection p = project_origin(to_flat(points[i], lat, lon, kx), to_flat(points[i + 1], lat, lon, kx));
    if (p.dist_sq < best) {
      best = p.dist_sq;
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
    const Projection p = project_origin(to_flat(a, lat, lon, kx), to_flat(b, lat, lon, kx));
    if (p.dist_sq < best) {
      best = p.dist_sq;
      nearest = {a.lat + p.t * (b.lat - a.lat), a.lon + p.t * (b.lon - a.lon)};
    }
    if (near_sq >= best) return 0.0;
  }
  return haversine_km(lat, lon, nearest.lat, nearest.lon);
}

}  // namespace quellard::geo
