#pragma once
// The segments of one polyline bucketed by the degree cells each passes through, so that asking which segments may
// come near a stop reads a few cells instead of the whole shape. Answers are exact supersets: a segment with a
// point inside the query box is always among them.
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.hpp"

namespace quellard::geo {

class SegmentGrid {
 public:
  // Below this many segments a query simply yields all of them.
  static constexpr std::size_t kMinIndexedSegments = 32;

  SegmentGrid() = default;
  explicit SegmentGrid(std::span<const LatLon> points);

  // Fills `out` with the indices k (segment from point k to k + 1), ascending and distinct, of every segment with a
  // point in [lat_lo, lat_hi] x [lon_lo, lon_hi]; possibly more. A bound that is not a number yields all.
  void candidates(double lat_lo, double lat_hi, double lon_lo, double lon_hi, std::vector<std::uint32_t>& out) const;

  // True when the query box holds every point of the polyline, so that its candidates are all segments.
  bool covers(double lat_lo, double lat_hi, double lon_lo, double lon_hi) const;

  std::size_t segment_count() const { return segments_; }

  // True when every coordinate of the polyline is a number no larger than `limit` in magnitude.
  bool within(double limit) const { return max_abs_ <= limit; }

 private:
  std::size_t cell_of(double v, double lo, double step, std::size_t count) const;

  std::size_t segments_ = 0;
  double max_abs_ = 0.0;  // infinity when a coordinate is not a finite number
  bool indexed_ = false;
  BoundingBox box_;
  std::size_t lat_cells_ = 0;
  std::size_t lon_cells_ = 0;
  double lat_step_ = 0.0;
  double lon_step_ = 0.0;
  // Cell c holds entries[offsets[c] .. offsets[c + 1]).
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> entries_;
  // Segments spanning too many cells, asked on every query.
  std::vector<std::uint32_t> long_segments_;
};

// `values` sorted ascending, each value once.
void sort_distinct(std::vector<std::uint32_t>& values);

}  // namespace quellard::geo
