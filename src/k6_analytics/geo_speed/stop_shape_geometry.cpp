#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "k6_analytics/geometry.hpp"

namespace quellard::k6 {

namespace {

using geo::project_on_segment;
using geo::Projection;

constexpr double kMetresPerDegree = 111320.0;
constexpr double kAmbiguityRadiusKm = 0.15;
constexpr double kAmbiguityRadiusSqKm = 0.0225;

// The list a search fills with the segments its box may hold, one per thread and kept: the searches run for every
// stop on every shape, and a list of their own cost each an allocation. A search is done with it before it calls
// another (candidates empties it first).
std::vector<std::uint32_t>& segment_list() {
  thread_local std::vector<std::uint32_t> list;
  return list;
}

// Widens a half-size in degrees so that rounding in the frame arithmetic can never drop a segment at the border.
double widened(double half_degrees) { return half_degrees * (1.0 + 1e-6) + 1e-9; }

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

// The first segment nearest to (lat, lon) in the flat frame of `kx`, and where along it. `first_box`, when given,
// is called in segment order with every segment of the first search box (0.5 km) and its projection.
template <class F>
NearestSegment nearest_segment(std::span<const LatLon> points, const SegmentGrid& grid, double lat, double lon,
                               double kx, F&& first_box) {
  std::vector<std::uint32_t>& segments = segment_list();
  // Grow the search box until it holds a segment no farther than its own half-size: every segment at least as
  // near lies in the box too, so the first-wins rule among them is the rule over the whole shape.
  for (double r = 0.5;; r *= 4.0) {
    const double dlat = widened(r / kKmPerDegree);
    const double dlon = widened(r / kx);
    grid.candidates(lat - dlat, lat + dlat, lon - dlon, lon + dlon, segments);
    NearestSegment best{0, 0.0, std::numeric_limits<double>::infinity()};
    for (std::uint32_t k : segments) {
      const Projection p = project_on_segment(points[k], points[k + 1], lat, lon, kx);
      if (p.dist_sq < best.dist_sq) best = {k, p.t, p.dist_sq};
      if (r == 0.5) first_box(k, p);
    }
    if (best.dist_sq <= r * r || segments.size() == grid.segment_count() ||
        grid.covers(lat - dlat, lat + dlat, lon - dlon, lon + dlon)) {
      return best;
    }
  }
}

// The value where the nearest segment's projection falls; 0 when no segment could be measured, as the plain walk.
double value_at(std::span<const double> values, const NearestSegment& n) {
  if (!(n.dist_sq < std::numeric_limits<double>::infinity())) return 0.0;
  return values[n.segment] + n.t * (values[n.segment + 1] - values[n.segment]);
}

}  // namespace

NearestSegment nearest_on_shape(std::span<const LatLon> points, const SegmentGrid& grid, double lat, double lon,
                                double kx) {
  return nearest_segment(points, grid, lat, lon, kx, [](std::uint32_t, const Projection&) {});
}

double locate_on_shape(std::span<const LatLon> points, std::span<const double> values, const SegmentGrid& grid,
                       double lat, double lon) {
  return value_at(values, nearest_on_shape(points, grid, lat, lon, flat_frame_kx(lat)));
}

void stop_places_on_shape(std::span<const LatLon> points, std::span<const double> values, const SegmentGrid& grid,
                          double lat, double lon, double limit_km, std::vector<ShapePlace>& out) {
  out.clear();
  const double kx = flat_frame_kx(lat);
  // A limit that is not a non-negative number admits no place; the nearest point stands alone.
  const double limit_sq = limit_km >= 0.0 ? limit_km * limit_km : -1.0;
  // The first search box of the nearest-point search holds every segment within a limit up to its own half-size.
  constexpr double kFirstBoxKm = 0.5;
  const bool first_box_holds = limit_km <= kFirstBoxKm;
  thread_local std::vector<std::pair<std::uint32_t, Projection>> near;
  near.clear();
  const NearestSegment nearest = nearest_segment(points, grid, lat, lon, kx, [&](std::uint32_t k, const Projection& p) {
    if (first_box_holds && p.dist_sq <= limit_sq) near.emplace_back(k, p);
  });
  if (!first_box_holds && limit_sq >= 0.0) {
    std::vector<std::uint32_t>& segments = segment_list();
    const double dlat = widened(limit_km / kKmPerDegree);
    const double dlon = widened(limit_km / kx);
    grid.candidates(lat - dlat, lat + dlat, lon - dlon, lon + dlon, segments);
    for (std::uint32_t k : segments) {
      const Projection p = project_on_segment(points[k], points[k + 1], lat, lon, kx);
      if (p.dist_sq <= limit_sq) near.emplace_back(k, p);
    }
  }
  // Places closer than this along the shape are one place (a vertex met from both of its segments, a traced
  // line's jitter).
  constexpr double kSamePlaceKm = 0.05;
  const std::size_t last = points.size() - 2;
  for (const auto& [k, p] : near) {
    // The distance to the stop is convex along each segment: a minimum inside one is a local one; one at a
    // segment's end is when the next segment rises from that point (or there is none). A segment's start is
    // counted only at the shape's start, the other starts being the previous segment's end.
    const bool minimum = (p.t > 0.0 && p.t < 1.0) ||
                         (p.t >= 1.0 &&
                          (k == last || project_on_segment(points[k + 1], points[k + 2], lat, lon, kx).t <= 0.0)) ||
                         (p.t <= 0.0 && k == 0);
    if (!minimum) continue;
    const ShapePlace place{values[k] + p.t * (values[k + 1] - values[k]), std::sqrt(p.dist_sq)};
    if (!out.empty() && place.km - out.back().km < kSamePlaceKm) {
      if (place.dist_km < out.back().dist_km) out.back() = place;
      continue;
    }
    out.push_back(place);
  }
  // The nearest point of the whole shape, exactly as located alone, takes the place of those around it.
  const ShapePlace closest{value_at(values, nearest), std::sqrt(nearest.dist_sq)};
  std::erase_if(out, [&](const ShapePlace& p) { return std::fabs(p.km - closest.km) < kSamePlaceKm; });
  out.insert(std::lower_bound(out.begin(), out.end(), closest.km,
                              [](const ShapePlace& p, double km) { return p.km < km; }),
             closest);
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
  std::vector<std::uint32_t>& segments = segment_list();
  grid.candidates(lat - dlat, lat + dlat, lon - dlon, lon + dlon, segments);
  // Segments outside the box lie beyond the limit, so one segment within it decides.
  for (std::uint32_t k : segments) {
    if (segment_m(points[k], points[k + 1], lat, lon, cos_s) <= limit_m) return false;
  }
  return true;
}

void positions_near_stop(std::span<const LatLon> points, std::span<const double> cumulative_km, const SegmentGrid& grid,
                         double kx, double lat, double lon, std::vector<double>& out) {
  out.clear();
  const double dlat = widened(kAmbiguityRadiusKm / kKmPerDegree);
  const double dlon = widened(kAmbiguityRadiusKm / kx);
  std::vector<std::uint32_t>& segments = segment_list();
  grid.candidates(lat - dlat, lat + dlat, lon - dlon, lon + dlon, segments);
  for (std::uint32_t k : segments) {
    const Projection p = project_on_segment(points[k], points[k + 1], lat, lon, kx);
    if (p.dist_sq <= kAmbiguityRadiusSqKm) {
      out.push_back(cumulative_km[k] + p.t * (cumulative_km[k + 1] - cumulative_km[k]));
    }
  }
}

double distance_to_shape_km(std::span<const LatLon> points, const SegmentGrid& grid, double lat, double lon, double kx,
                            double near_sq) {
  // The search boxes' rounding margin holds for coordinates of sensible size; anything else is walked whole.
  constexpr double kMaxAbsCoordinate = 1000.0;
  auto in_range = [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxAbsCoordinate; };
  if (points.size() < 2 || !grid.within(kMaxAbsCoordinate) || !in_range(lat) || !in_range(lon) || !(near_sq >= 0) ||
      !std::isfinite(kx) || !(kx > 0)) {
    return distance_to_polyline_km(points, lat, lon, kx, near_sq);
  }
  const double r = std::sqrt(near_sq);
  const double dlat = widened(r / kKmPerDegree);
  const double dlon = widened(r / kx);
  std::vector<std::uint32_t>& segments = segment_list();
  grid.candidates(lat - dlat, lat + dlat, lon - dlon, lon + dlon, segments);
  for (std::uint32_t k : segments) {
    if (project_on_segment(points[k], points[k + 1], lat, lon, kx).dist_sq <= near_sq) return 0.0;
  }
  const NearestSegment n = nearest_on_shape(points, grid, lat, lon, kx);
  const LatLon& a = points[n.segment];
  const LatLon& b = points[n.segment + 1];
  return haversine_km(lat, lon, a.lat + n.t * (b.lat - a.lat), a.lon + n.t * (b.lon - a.lon));
}

}  // namespace quellard::k6
