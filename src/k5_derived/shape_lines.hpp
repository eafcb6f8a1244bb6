#pragma once
// The geometry of every shape, measured once per call and borrowed read-only by K5's shape walk and by every
// analytics task that reads along a shape, so that all of them see the same numbers.
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/geometry.hpp"
#include "core/segment_grid.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k5 {

struct ShapeLine {
  // Points with both coordinates, by k2::shape_order_key (ties keep file order).
  std::vector<geo::LatLon> points;
  // Where each of `points` stands in FeedTables::shapes (whose points number their lines in 32 bits).
  std::vector<std::uint32_t> positions;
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

// The entry of a point's shape_id text in `map` (made when missing): looked up again only when the point's shape is
// not the last point's, since files list the points of a shape together.
template <class Map>
class PointShapeEntries {
 public:
  PointShapeEntries(const k2::FeedTables& feed, Map& map) : feed_(feed), map_(map) {}

  typename Map::mapped_type& operator()(const k2::ShapePoint& p) {
    if (!entry_ || p.shape != shape_) {
      entry_ = &map_[k2::interned_text(feed_.shape_ids, p.shape)];
      shape_ = p.shape;
    }
    return *entry_;
  }

 private:
  const k2::FeedTables& feed_;
  Map& map_;
  typename Map::mapped_type* entry_ = nullptr;  // no entry is made between two calls, so it stays where it is
  std::uint32_t shape_ = 0;
};

// The line of every shape_id text that has a point with both coordinates (the text of a point without a shape_id
// is the empty one); shapes measured in parallel on the pool.
ShapeLines build_shape_lines(const k2::FeedTables& feed);

}  // namespace quellard::k5
