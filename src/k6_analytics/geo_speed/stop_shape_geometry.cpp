#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "k6_analytics/geometry.hpp"

namespace quellard::k6 {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kAmbiguityRadiusKm = 0.15;
constexpr double kAmbiguityRadiusSqKm = 0.0225;

// Widens a half-size in degrees so that rounding in the frame arithmetic can never drop a segment at the border.
double widened(double half_degrees) { return half_degrees * (1.0 + 1e-6) + 1e-9; }

// Squared km from the origin of the frame to segment (a, b), and where along it, as locate_on_polyline measures.
struct KmProjection {
  double t;
  double dist_sq;
};

KmProjection project_km(const LatLon& pa, const LatLon& pb, double lat0, double lon0, double kx) {
  const double ax = (pa.lon - lon0) * kx;
  const double ay = (pa.lat - lat0) * kKmPerDegree;
  const double bx = (pb.lon - lon0) * kx;
  const double by = (pb.lat - lat0) * kKmPerDegree;
  const double dx = bx - ax;
  const double dy = by - ay;
  const double len_sq = dx * dx + dy * dy;
  double t = 0.0;
  if (len_sq >= 1e-12) t = std::clamp((-ax * dx - ay * dy) / len_sq, 0.0, 1.0);
  const double px = ax + t * dx;
  const double py = ay + t * dy;
  return {t, px * px + py * py};
}

double segment_m(const LatLon& pa, const LatLon& pb, double lat_s, double lon_s, double cos_s) {
  const double ax = (pa.lon - lon_s) * cos_s * kMetresPerDegree;
  const double ay = (pa.lat - lat_s) * kMetresPerDegree;
  const double dx = (pb.lon - lon_s) * cos_s * kMetresPerDegree - ax;
  const double dy = (pb.lat - lat_s) * kMetresPerDegree - ay;
  const double len_sq = dx * dx + dy * dy;
  if (len_sq < 1e-6) return std::sqrt(ax * ax + ay * ay);
  const double t = std::clamp(-(ax * dx + ay * dy) / len_sq, 0.0, 1.0);
  const double px = ax + t * dx;
  const double py = ay + t * dy;
  return std::sqrt(px * px + py * py);
}

// A place of the polyline within the ambiguity radius of a stop: its value and squared distance.
struct NearPlace {
  double value;
  double dist_sq;
};

// locate_on_shape's value; `near`, when given, receives in segment order every segment within the ambiguity
// radius. The first search box (0.5 km) holds all of those, so they cost no second search.
double locate_nearest(std::span<const LatLon> points, std::span<const double> values, const SegmentGrid& grid,
                      double lat, double lon, std::vector<NearPlace>* near) {
  const double kx = flat_frame_kx(lat);
  std::vector<std::uint32_t> segments;
  // Grow the search box until it holds a segment no farther than its own half-size: every segment at least as
  // near lies in the box too, so the first-wins rule among them is the rule over the whole shape.
  for (double r = 0.5;; r *= 4.0) {
    const double dlat = widened(r / kKmPerDegree);
    const double dlon = widened(r / kx);
    grid.candidates(lat - dlat, lat + dlat, lon - dlon, lon + dlon, segments);
    double best = std::numeric_limits<double>::infinity();
    double result = 0.0;
    for (std::uint32_t k : segments) {
      const KmProjection p = project_km(points[k], points[k + 1], lat, lon, kx);
      const double value = values[k] + p.t * (values[k + 1] - values[k]);
      if (p.dist_sq < best) {
        best = p.dist_sq;
        result = value;
      }
      if (near && p.dist_sq <= kAmbiguityRadiusSqKm) near->push_back({value, p.dist_sq});
    }
    near = nullptr;
    if (best <= r * r || segments.size() == grid.segment_count() ||
        grid.covers(lat - dlat, lat + dlat, lon - dlon, lon + dlon)) {
      return result;
    }
  }
}

}  // namespace

double locate_on_shape(std::span<const LatLon> points, std::span<const double> values, const SegmentGrid& grid,
                       double lat, double lon) {
  return locate_nearest(points, values, grid, lat, lon, nullptr);
}

void stop_passes_on_shape(std::span<const LatLon> points, std::span<const double> values, const SegmentGrid& grid,
                          double lat, double lon, std::vector<double>& out) {
  out.clear();
  std::vector<NearPlace> near;
  const double nearest = locate_nearest(points, values, grid, lat, lon, &near);
  // Places more than this far apart along the shape are separate passes, as the ambiguity rule counts them.
  constexpr double kPassGapKm = 0.5;
  for (std::size_t k = 0; k < near.size(); ++k) {
    if (k > 0 && near[k].value - near[k - 1].value <= kPassGapKm) {
      // The same pass: its nearest place wins, the first of equals.
      if (near[k].dist_sq < near[k - 1].dist_sq) {
        out.back() = near[k].value;
      } else {
        near[k].dist_sq = near[k - 1].dist_sq;
      }
      continue;
    }
    out.push_back(near[k].value);
  }
  // Passed once: the nearest point of the whole shape, as ever.
  if (out.size() < 2) out.assign(1, nearest);
}

double stop_to_shape_m(std::span<const LatLon> points, double lat, double lon) {
  const double cos_s = std::cos(lat * kDegToRad);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const double d = segment_m(points[k], points[k + 1], lat, lon, cos_s);
    if (d < best) best = d;
  }
  return best;
}

bool stop_far_from_shape(std::span<const LatLon> points, const SegmentGrid& grid, double lat, double lon,
                         double limit_m) {
  if (!std::isfinite(limit_m)) return stop_to_shape_m(points, lat, lon) > limit_m;
  const double cos_s = std::cos(lat * kDegToRad);
  const double dlat = widened(limit_m / kMetresPerDegree);
  const double dlon = widened(limit_m / (std::fabs(cos_s) * kMetresPerDegree));
  std::vector<std::uint32_t> segments;
  grid.candidates(lat - dlat, lat + dlat, lon - dlon, lon + dlon, segments);
  // Segments outside the box lie beyond the limit, so one segment within it decides.
  for (std::uint32_t k : segments) {
    if (segment_m(points[k], points[k + 1], lat, lon, cos_s) <= limit_m) return false;
  }
  return true;
}

void positions_near_stop(std::span<const LatLon> points, std::span<const double> cumulative_km,
                         const SegmentGrid& grid, double kx, double lat, double lon, std::vector<double>& out) {
  out.clear();
  const double dlat = widened(kAmbiguityRadiusKm / kKmPerDegree);
  const double dlon = widened(kAmbiguityRadiusKm / kx);
  std::vector<std::uint32_t> segments;
  grid.candidates(lat - dlat, lat + dlat, lon - dlon, lon + dlon, segments);
  for (std::uint32_t k : segments) {
    const KmProjection p = project_km(points[k], points[k + 1], lat, lon, kx);
    if (p.dist_sq <= kAmbiguityRadiusSqKm) {
      out.push_back(cumulative_km[k] + p.t * (cumulative_km[k + 1] - cumulative_km[k]));
    }
  }
}

}  // namespace quellard::k6
