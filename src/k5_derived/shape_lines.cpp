/*
 * Builds one measured line per shape from the shape points. A single pass groups the positions of
 * the usable points by shape, then the pool sorts, copies and measures the groups side by side.
 * Each task writes only to its own list and line, and both maps are complete before the pool
 * starts.
 */
#include "k5_derived/shape_lines.hpp"

#include <algorithm>
#include <cmath>

#include "core/worker_pool.hpp"

namespace quellard::k5 {

ShapeLines build_shape_lines(const k2::FeedTables& feed) {
  const std::vector<k2::ShapePoint>& points = feed.shapes;
  ShapeLines lines;
  // Positions in file order, grouped by text, so that a text interned twice keeps the points of both.
  boost::unordered_flat_map<std::string_view, std::vector<std::uint32_t>, k2::common::TextHash, k2::common::TextEqual>
      positions;
  PointShapeEntries positions_of(feed, positions);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const k2::ShapePoint& p = points[i];
    // Skipping before positions_of is called means a list is asked for only when a position goes
    // into it; list.front() below needs that.
    if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) continue;
    positions_of(p).push_back(static_cast<std::uint32_t>(i));
  }
  lines.reserve(positions.size());
  std::vector<std::pair<std::vector<std::uint32_t>*, ShapeLine*>> work;
  work.reserve(positions.size());
  // Room for every shape is reserved before any address is taken, so later entries do not move
  // earlier ones.
  for (auto& [shape_id, list] : positions) work.emplace_back(&list, &lines[shape_id]);

  run_on_pool(work.size(), [&](std::size_t w) {
    std::vector<std::uint32_t>& list = *work[w].first;
    ShapeLine& line = *work[w].second;
    const auto by_sequence = [&](std::uint32_t a, std::uint32_t b) {
      return k2::shape_order_key(points[a]) < k2::shape_order_key(points[b]);
    };
    // Points with equal keys keep their file order, and a list already in order skips the sort.
    if (!std::is_sorted(list.begin(), list.end(), by_sequence)) std::stable_sort(list.begin(), list.end(), by_sequence);
    line.points.reserve(list.size());
    const k2::ShapePoint& first = points[list.front()];
    line.box = {first.shape_pt_lat, first.shape_pt_lat, first.shape_pt_lon, first.shape_pt_lon};
    for (std::uint32_t i : list) {
      const geo::LatLon c{points[i].shape_pt_lat, points[i].shape_pt_lon};
      line.points.push_back(c);
      line.box.min_lat = std::min(line.box.min_lat, c.lat);
      line.box.max_lat = std::max(line.box.max_lat, c.lat);
      line.box.min_lon = std::min(line.box.min_lon, c.lon);
      line.box.max_lon = std::max(line.box.max_lon, c.lon);
    }
    geo::measure_polyline(line.points, line.segment_km, line.cum_km);
    const geo::LatLon& last = line.points.back();
    line.ends_km = geo::haversine_km(first.shape_pt_lat, first.shape_pt_lon, last.lat, last.lon);
    line.kx = geo::flat_frame_kx(first.shape_pt_lat);
    line.grid = geo::SegmentGrid(line.points);
    // The list is given away last, since the steps above still read it.
    line.positions = std::move(list);
  });
  return lines;
}

}  // namespace quellard::k5
