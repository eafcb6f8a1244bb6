/*
 * Finds the segment of a polyline nearest to a point by searching a tree of bounding boxes, and
 * turns it into a distance or an interpolated value. The constructor builds the tree from single
 * segments upwards, or leaves levels_ empty, in which case the queries hand over to the plain
 * polyline functions. A boxed search first goes greedily down to one segment, whose distance sets
 * a radius, and then measures the segments whose boxes meet that radius. The cache keeps one tree
 * per shape id.
 */
#include "k6_analytics/remaining/segment_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "k6_analytics/geometry.hpp"

namespace quellard::k6::rem {

namespace {

// The top level ends with at most this many boxes: 100 points give 99 segments, then 13 boxes,
// then 2.
constexpr std::size_t kFanout = 8;
// Below this many points the plain walk is as fast.
constexpr std::size_t kMinBoxedPoints = 64;
// Within this range of coordinates the flat-frame rounding stays far below kMarginDeg.
constexpr double kMaxAbsCoordinate = 1000.0;
constexpr double kMarginDeg = 1e-7;

bool in_range(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxAbsCoordinate; }

// Touching edges count as meeting, so the box of a segment running due north or east, which has no
// width or no height, can still be found.
bool meets(const BoundingBox& a, const BoundingBox& b) {
  return a.min_lat <= b.max_lat && b.min_lat <= a.max_lat && a.min_lon <= b.max_lon && b.min_lon <= a.max_lon;
}

BoundingBox join(const BoundingBox& a, const BoundingBox& b) {
  return {std::min(a.min_lat, b.min_lat), std::max(a.max_lat, b.max_lat), std::min(a.min_lon, b.min_lon),
          std::max(a.max_lon, b.max_lon)};
}

// The projection of the origin of the flat frame onto segment (a, b), computed exactly as the plain walk does.
struct Projection {
  double t;
  double dist_sq;
};

// Works in km with (lat0, lon0) as the origin, so t is -a·d / |d|², clamped to the segment's ends.
// With a = (-1, 2) and b = (3, 2), d is (4, 0), t is 4 / 16 = 0.25, the foot is (0, 2) and dist_sq
// is 4.
Projection project(const LatLon& pa, const LatLon& pb, double lat0, double lon0, double kx) {
  const double ax = (pa.lon - lon0) * kx, ay = (pa.lat - lat0) * kKmPerDegree;
  const double bx = (pb.lon - lon0) * kx, by = (pb.lat - lat0) * kKmPerDegree;
  const double dx = bx - ax;
  const double dy = by - ay;
  const double len_sq = dx * dx + dy * dy;
  double t = 0.0;
  // A segment shorter than about 1e-6 km keeps t = 0, so repeated points are measured at the first
  // of them and nothing is divided by zero.
  if (len_sq >= 1e-12) t = std::clamp((-ax * dx - ay * dy) / len_sq, 0.0, 1.0);
  const double px = ax + t * dx;
  const double py = ay + t * dy;
  return {t, px * px + py * py};
}

// The box around (lat, lon) that holds every point within `r` km in the flat frame of `kx`.
BoundingBox reach(double lat, double lon, double kx, double r) {
  // Both half-widths get a relative and an absolute margin, so that rounding does not drop a
  // segment that project() would still measure as within r.
  const double dlat = r / kKmPerDegree * (1 + 1e-9) + kMarginDeg;
  const double dlon = r / kx * (1 + 1e-9) + kMarginDeg;
  return {lat - dlat, lat + dlat, lon - dlon, lon + dlon};
}

// Squared flat distance from (lat, lon) to the box; only steers the first guess.
double box_dist_sq(const BoundingBox& b, double lat, double lon, double kx) {
  // Each difference is positive only beyond its own edge, so a point inside the box gets 0.
  const double dx = std::max({0.0, b.min_lon - lon, lon - b.max_lon}) * kx;
  const double dy = std::max({0.0, b.min_lat - lat, lat - b.max_lat}) * kKmPerDegree;
  return dx * dx + dy * dy;
}

}  // namespace

SegmentBoxes::SegmentBoxes(std::span<const LatLon> points) : points_(points) {
  // Returning early leaves levels_ empty, which boxed() takes as the sign to walk the whole shape.
  if (points.size() < kMinBoxedPoints) return;
  if (!std::all_of(points.begin(), points.end(), [](const LatLon& p) { return in_range(p.lat) && in_range(p.lon); })) {
    return;
  }
  std::vector<BoundingBox> level;
  level.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const LatLon& a = points[i];
    const LatLon& b = points[i + 1];
    level.push_back({std::min(a.lat, b.lat), std::max(a.lat, b.lat), std::min(a.lon, b.lon), std::max(a.lon, b.lon)});
  }
  levels_.push_back(std::move(level));
  while (levels_.back().size() > kFanout) {
    // The new level is filled completely before it is pushed, because growing levels_ can move its
    // vectors and invalidate this reference.
    const std::vector<BoundingBox>& below = levels_.back();
    std::vector<BoundingBox> above;
    above.reserve((below.size() + kFanout - 1) / kFanout);
    for (std::size_t i = 0; i < below.size(); i += kFanout) {
      BoundingBox box = below[i];
      for (std::size_t j = i + 1; j < std::min(i + kFanout, below.size()); ++j) box = join(box, below[j]);
      above.push_back(box);
    }
    levels_.push_back(std::move(above));
  }
}

bool SegmentBoxes::boxed(double lat, double lon) const { return !levels_.empty() && in_range(lat) && in_range(lon); }

template <class F>
void SegmentBoxes::descend(std::size_t level, std::size_t node, const BoundingBox& q, F& visit) const {
  // A box encloses all the boxes under it, so one miss rules out the whole subtree.
  if (!meets(levels_[level][node], q)) return;
  if (level == 0) {
    visit(node);
    return;
  }
  // Node n covers children 8n to 8n + 7, or fewer in the last group; taking them in order is what
  // makes the segments come out ascending.
  const std::size_t end = std::min((node + 1) * kFanout, levels_[level - 1].size());
  for (std::size_t child = node * kFanout; child < end; ++child) descend(level - 1, child, q, visit);
}

template <class F>
void SegmentBoxes::for_each_in(const BoundingBox& q, F&& visit) const {
  // Needs a non-empty levels_, or the subtraction wraps; the public queries test boxed() first.
  const std::size_t top = levels_.size() - 1;
  for (std::size_t node = 0; node < levels_[top].size(); ++node) descend(top, node, q, visit);
}

SegmentBoxes::Nearest SegmentBoxes::nearest(double lat, double lon, double kx) const {
  // A first guess from the nearest boxes, level by level: any real segment bounds the search that follows.
  std::size_t node = 0;
  double best_box = std::numeric_limits<double>::infinity();
  const std::size_t top = levels_.size() - 1;
  for (std::size_t i = 0; i < levels_[top].size(); ++i) {
    const double d = box_dist_sq(levels_[top][i], lat, lon, kx);
    if (d < best_box) best_box = d, node = i;
  }
  for (std::size_t level = top; level > 0; --level) {
    const std::size_t end = std::min((node + 1) * kFanout, levels_[level - 1].size());
    std::size_t pick = node * kFanout;
    best_box = std::numeric_limits<double>::infinity();
    for (std::size_t child = node * kFanout; child < end; ++child) {
      const double d = box_dist_sq(levels_[level - 1][child], lat, lon, kx);
      if (d < best_box) best_box = d, pick = child;
    }
    node = pick;
  }
  // The greedy descent can miss the nearest segment, since a near box may hold only far ones, so
  // this distance serves just as an upper bound.
  const double guess = project(points_[node], points_[node + 1], lat, lon, kx).dist_sq;

  // Every segment at least as near as the guess has its nearest point, and so its box, within reach.
  Nearest best{node, 0.0};
  double best_sq = std::numeric_limits<double>::infinity();
  for_each_in(reach(lat, lon, kx, std::sqrt(guess)), [&](std::size_t i) {
    const Projection p = project(points_[i], points_[i + 1], lat, lon, kx);
    // Strictly less, with i ascending, keeps the first of several equally near segments.
    if (p.dist_sq < best_sq) {
      best_sq = p.dist_sq;
      best = {i, p.t};
    }
  });
  return best;
}

double SegmentBoxes::distance_km(double lat, double lon, double kx, double near_sq) const {
  // The negated comparison also sends a NaN near_sq to the plain walk, and kx must be positive
  // because reach() divides by it.
  if (!boxed(lat, lon) || !(near_sq >= 0) || !std::isfinite(kx) || !(kx > 0)) {
    return distance_to_polyline_km(points_, lat, lon, kx, near_sq);
  }
  bool near = false;
  for_each_in(reach(lat, lon, kx, std::sqrt(near_sq)), [&](std::size_t i) {
    // One segment within near_sq settles the answer, so later visits skip the projection.
    if (!near && project(points_[i], points_[i + 1], lat, lon, kx).dist_sq <= near_sq) near = true;
  });
  if (near) return 0.0;
  const Nearest n = nearest(lat, lon, kx);
  const LatLon& a = points_[n.segment];
  const LatLon& b = points_[n.segment + 1];
  // The foot is interpolated in degrees and measured by haversine; the flat distance only chose
  // the segment.
  return haversine_km(lat, lon, a.lat + n.t * (b.lat - a.lat), a.lon + n.t * (b.lon - a.lon));
}

double SegmentBoxes::locate(std::span<const double> values, double lat, double lon) const {
  if (!boxed(lat, lon) || values.size() < points_.size()) return locate_on_polyline(points_, values, lat, lon);
  const Nearest n = nearest(lat, lon, flat_frame_kx(lat));
  // Linear between the segment's two end values: 2.0 and 3.0 with t = 0.25 give 2.25.
  return values[n.segment] + n.t * (values[n.segment + 1] - values[n.segment]);
}

const SegmentBoxes& SegmentBoxCache::of(std::string_view shape_id, std::span<const LatLon> points) {
  auto it = boxes_.find(shape_id);
  // Only the first call for an id reads `points`; later calls return the stored boxes whatever
  // they pass.
  if (it == boxes_.end()) it = boxes_.emplace(shape_id, SegmentBoxes(points)).first;
  return it->second;
}

}  // namespace quellard::k6::rem
