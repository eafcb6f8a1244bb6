#pragma once
// Nested boxes over the segments of one shape, so that a stop is measured against the segments near it instead of
// against the whole shape. Every answer equals the one of the plain walk over all segments (same arithmetic, the
// same first segment on ties); the boxes only decide which segments need not be measured.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "k6_analytics/indexes.hpp"

namespace quellard::k6::rem {

class SegmentBoxes {
 public:
  // Boxes over the segments of `points`, which must outlive this object.
  explicit SegmentBoxes(std::span<const LatLon> points);

  // As distance_to_polyline_km(points, lat, lon, kx, near_sq).
  double distance_km(double lat, double lon, double kx, double near_sq) const;
  // As locate_on_polyline(points, values, lat, lon).
  double locate(std::span<const double> values, double lat, double lon) const;

 private:
  struct Nearest {
    std::size_t segment;
    double t;
  };
  // False when the whole shape is walked instead: too short to gain from boxes, or coordinates beyond the range
  // in which the rounding margin of the boxes holds.
  bool boxed(double lat, double lon) const;
  // The first segment with the smallest squared flat distance to (lat, lon), and its parameter.
  Nearest nearest(double lat, double lon, double kx) const;
  // Calls visit(i) for each segment whose box meets `q`, in ascending i.
  template <class F>
  void for_each_in(const BoundingBox& q, F&& visit) const;
  template <class F>
  void descend(std::size_t level, std::size_t node, const BoundingBox& q, F& visit) const;

  std::span<const LatLon> points_;
  // levels_[0][i] is the box of segment i; each higher level boxes groups of kFanout boxes of the level below.
  std::vector<std::vector<BoundingBox>> levels_;
};

// The segment boxes of each shape, built on first use; `points` must be the shape's ShapeIndex points.
class SegmentBoxCache {
 public:
  const SegmentBoxes& of(std::string_view shape_id, std::span<const LatLon> points);

 private:
  ViewMap<SegmentBoxes> boxes_;
};

}  // namespace quellard::k6::rem
