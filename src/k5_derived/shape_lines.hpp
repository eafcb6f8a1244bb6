#pragma once
// The geometry of every shape, measured once per call and borrowed read-only by K5's shape walk and by every
// analytics task that reads along a shape, so that all of them see the same numbers.
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/geometry.hpp"
#include "core/segment_grid.hpp"
#include "k2/feed_tables.hpp"

namespace quellard::k5 {

struct ShapeLine {
  // Points with both coordinates, by shape_pt_sequence (an absent sequence counts as 0; ties keep file order).
  std::vector<geo::LatLon> points;
  // Where each of `points` stands in FeedTables::shapes.
  std::vector<std::size_t> positions;
  // Great-circle km of each segment, point k to k + 1.
  std::vector<double> segment_km;
  // km from the first point to each point: segment_km summed in order.
  std::vector<double> cum_km;
  // Great-circle km from the first point to the last.
  double ends_km = 0.0;
  geo::BoundingBox box;
  // geo::flat_frame_kx of the first point's latitude.
  double kx = 0.0;
  // The segments bucketed by place, for the nearest-point searches.
  geo::SegmentGrid grid;
};

// Keys are borrowed from the feed's shape_id table.
using ShapeLines = boost::unordered_flat_map<std::string_view, ShapeLine, k2::common::TextHash, k2::common::TextEqual>;

// The line of every shape_id text that has a point with both coordinates (the text of a point without a shape_id
// is the empty one); shapes measured in parallel on the pool.
ShapeLines build_shape_lines(const k2::FeedTables& feed);

}  // namespace quellard::k5
