#include "k5_derived/shape_geometry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "core/entity_place.hpp"
#include "core/json_value.hpp"
#include "core/geometry.hpp"
#include "core/notice_cap.hpp"
#include "core/worker_pool.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k5 {

namespace {

using json::format_plain;

constexpr double kSameCoordinate = std::numeric_limits<double>::epsilon();

// The very same coordinates, bit for bit, so that a borrowed length is the length the walk would measure.
bool same_place(const geo::LatLon& a, const k2::ShapePoint& p) {
  return std::bit_cast<std::uint64_t>(a.lat) == std::bit_cast<std::uint64_t>(p.shape_pt_lat) &&
         std::bit_cast<std::uint64_t>(a.lon) == std::bit_cast<std::uint64_t>(p.shape_pt_lon);
}

struct UsablePoint {
  double lat;
  double lon;
  std::uint32_t line;
};

class ShapeWalk {
 public:
  ShapeWalk(const k2::FeedTables& feed, NoticeSink& findings) : points_(feed.shapes), findings_(findings) {
    findings_.fold("SHP_005", decreases_);
    for (const k2::TripRecord& trip : feed.trips) {
      const std::string_view shape_id = k2::interned_text(feed.trip_lookup.shape_ids, trip.shape_index);
      if (trip.shape_index != 0 && !shape_id.empty()) used_.insert(shape_id);
    }
  }

  ~ShapeWalk() { findings_.unfold("SHP_005"); }
  ShapeWalk(const ShapeWalk&) = delete;
  ShapeWalk& operator=(const ShapeWalk&) = delete;

  bool is_used(std::string_view shape_id) const { return !used_.empty() && used_.contains(shape_id); }

  const k2::ShapePoint& point(std::uint64_t position) const {
    if (position >= points_.size()) throw InvariantError("shape point position outside the shape points");
    return points_[position];
  }

  void single_point(std::string_view shape_id, const k2::ShapePoint& p) {
    if (!is_used(shape_id)) return;
    Notice* n = raise_at(findings_, {.type = EntityType::Shape, .id = shape_id, .line = p.line},
                         {.rule = "SHP_006", .field = "shape_pt_sequence", .observed = "1", .expected = ">= 2"});
    if (!n) return;
    n->set_detail("shape_id", std::string(shape_id));
    n->set_detail("shape_point_count", "1");
  }

  // What a walk found on the way, in its order, judged afterwards in the order of the shapes: a distance below the
  // one before it (`previous` that one), or a point at the place of the one before (`previous_line` its line).
  struct Event {
    const k2::ShapePoint* point;
    double previous = 0.0;
    std::uint32_t previous_line = 0;
    bool decrease = false;
  };

  // Measures one shape; reads only the feed, so that shapes are walked side by side.
  ShapeGeometry walk(const std::vector<std::uint64_t>& positions, const ShapeLine* line,
                     std::vector<Event>& events) const {
    ShapeGeometry geometry;
    // The segments so far are the line's first `borrowed` ones while the walk meets the line's points in its order
    // with none left out between them; from the first difference on they are copied and the rest measured here.
    // The two orders part only where a point lacks its shape_pt_sequence.
    bool borrowing = line != nullptr;
    bool aligned = line != nullptr;
    std::size_t borrowed = 0;
    std::size_t usable = 0;  // usable points met so far
    auto stop_borrowing = [&] {
      if (!borrowing) return;
      geometry.own_segments.assign(line->segment_km.begin(), line->segment_km.begin() + borrowed);
      borrowing = false;
    };
    std::optional<double> previous_dist;
    UsablePoint previous{};
    bool has_previous = false;
    bool repetition_reported = false;
    for (std::uint64_t position : positions) {
      const k2::ShapePoint& p = point(position);
      if (!std::isnan(p.shape_dist_traveled)) {
        if (previous_dist && *previous_dist > p.shape_dist_traveled) {
          events.push_back({.point = &p, .previous = *previous_dist, .decrease = true});
        }
        previous_dist = p.shape_dist_traveled;
      }
      if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) {
        // No segment and no repetition test may span a point without coordinates.
        has_previous = false;
        continue;
      }
      aligned = aligned && usable < line->points.size() && same_place(line->points[usable], p);
      ++usable;
      geometry.min_lat = std::min(geometry.min_lat, p.shape_pt_lat);
      geometry.max_lat = std::max(geometry.max_lat, p.shape_pt_lat);
      geometry.min_lon = std::min(geometry.min_lon, p.shape_pt_lon);
      geometry.max_lon = std::max(geometry.max_lon, p.shape_pt_lon);
      if (has_previous) {
        if (!repetition_reported && std::fabs(p.shape_pt_lat - previous.lat) < kSameCoordinate &&
            std::fabs(p.shape_pt_lon - previous.lon) < kSameCoordinate) {
          events.push_back({.point = &p, .previous_line = previous.line});
          repetition_reported = true;
        }
        // Aligned here means aligned at the previous point too: the line's segment usable - 2 joins the two.
        const double d = aligned ? line->segment_km[usable - 2]
                                 : geo::haversine_km(previous.lat, previous.lon, p.shape_pt_lat, p.shape_pt_lon);
        if (borrowing && aligned && usable - 2 == borrowed) {
          ++borrowed;
        } else {
          stop_borrowing();
          geometry.own_segments.push_back(d);
        }
        geometry.total_length_km += d;
      }
      previous = UsablePoint{p.shape_pt_lat, p.shape_pt_lon, p.line};
      has_previous = true;
    }
    if (borrowing && borrowed == line->segment_km.size()) {
      geometry.borrowed_segments = &line->segment_km;
    } else {
      stop_borrowing();
    }
    return geometry;
  }

  // Raises what the walk of one shape found, in its order.
  void judge(std::string_view shape_id, std::span<const Event> events) {
    for (const Event& e : events) {
      if (e.decrease) {
        decreasing_distance(shape_id, *e.point, e.previous);
      } else {
        repeated_point(shape_id, *e.point, e.previous_line);
      }
    }
  }

  // Raises the held-back SHP_010 findings, or one feed-level finding in their place when there are too many.
  void emit_repeated_points() {
    if (repeated_.size() <= kRepeatedPointShapeLimit) {
      for (const Repetition& r : repeated_) {
        Notice* n = raise_at(findings_, {.type = EntityType::Shape, .id = r.shape_id, .line = r.point->line},
                             {.rule = "SHP_010",
                              .field = "shape_pt_lat|shape_pt_lon",
                              .observed =
                                  [&] {
                                    return "(" + format_plain(r.point->shape_pt_lat) + "," +
                                           format_plain(r.point->shape_pt_lon) + ")";
                                  },
                              .args = {{"shape", r.shape_id},
                                       {"previous_line", std::to_string(r.previous_line)},
                                       {"second_line", std::to_string(r.point->line)}}});
        if (!n) continue;
        n->set_detail("affected_shapes", "1");
        n->set_detail("example_shapes", std::string(r.shape_id));
      }
      repeated_.clear();
      return;
    }
    std::vector<std::string> ids;
    ids.reserve(repeated_.size());
    for (const Repetition& r : repeated_) ids.emplace_back(r.shape_id);
    std::sort(ids.begin(), ids.end());
    const std::string count = std::to_string(repeated_.size());
    repeated_.clear();
    Notice* n = raise_at(
        findings_, {.type = EntityType::Feed},
        {.rule = "SHP_010.feed", .field = "shape_pt_lat|shape_pt_lon", .observed = count, .args = {{"shapes", count}}});
    if (!n) return;
    n->set_detail("affected_shapes", count);
    std::string examples;
    for (std::size_t i = 0; i < ids.size() && i < 5; ++i) {
      if (i > 0) examples += ", ";
      examples += ids[i];
    }
    n->set_detail("example_shapes", std::move(examples));
  }

  void unused_shape(std::string_view shape_id, const std::vector<std::uint64_t>& positions) {
    if (is_used(shape_id)) return;
    std::optional<std::uint64_t> line;
    if (!positions.empty()) line = point(positions.front()).line;
    raise_at(findings_, {.type = EntityType::Shape, .id = shape_id, .line = line},
             {.rule = "SHP_018", .field = "shape_id", .observed = shape_id});
  }

 private:
  void decreasing_distance(std::string_view shape_id, const k2::ShapePoint& p, double previous) {
    const auto before = [&] { return format_plain(previous); };
    raise_at(findings_, {.type = EntityType::Shape, .id = shape_id, .line = p.line},
             {.rule = "SHP_005.row",
              .field = "shape_dist_traveled",
              .observed = [&] { return format_plain(p.shape_dist_traveled); },
              .expected = [&] { return i18n::turkish::at_least_previous(before()); },
              .lazy_args = {{"previous", before}}});
  }

  // Held back until the count of shapes with a repetition decides between their findings and one feed-level one.
  void repeated_point(std::string_view shape_id, const k2::ShapePoint& p, std::uint32_t previous_line) {
    repeated_.push_back({shape_id, &p, previous_line});
  }

  struct Repetition {
    std::string_view shape_id;
    const k2::ShapePoint* point;
    std::uint32_t previous_line;
  };
  const std::vector<k2::ShapePoint>& points_;
  NoticeSink& findings_;
  boost::unordered_flat_set<std::string_view, k2::common::TextHash, k2::common::TextEqual> used_;
  std::vector<Repetition> repeated_;
  // The decreases past the cap are counted on the shape's first one: the aggregate shows only its shape.
  EntityRunFolding decreases_;
};

}  // namespace

k2::TextMap<ShapeGeometry> build_shape_geometry(const k2::FeedTables& feed, const ShapePointPositions& shapes,
                                                const ShapeLines& lines, NoticeSink& findings, bool trips_known) {
  ShapeWalk walk(feed, findings);
  k2::TextMap<ShapeGeometry> geometry;
  // The shapes are measured in parts side by side, then judged and kept one after another in the order of the map.
  struct Walked {
    std::string_view shape_id;
    const std::vector<std::uint64_t>* positions;
    ShapeGeometry geometry{};
    std::vector<ShapeWalk::Event> events{};
  };
  std::vector<Walked> walked;
  walked.reserve(shapes.size());
  for (const auto& [shape_id, positions] : shapes) walked.push_back({.shape_id = shape_id, .positions = &positions});
  constexpr std::size_t kShapesPerPart = 16;
  run_on_pool((walked.size() + kShapesPerPart - 1) / kShapesPerPart, [&](std::size_t part) {
    for (std::size_t k = part * kShapesPerPart; k < std::min(walked.size(), (part + 1) * kShapesPerPart); ++k) {
      Walked& w = walked[k];
      if (w.positions->size() < 2) continue;
      auto line = lines.find(w.shape_id);
      w.geometry = walk.walk(*w.positions, line == lines.end() ? nullptr : &line->second, w.events);
    }
  });
  for (Walked& w : walked) {
    if (w.positions->size() == 1) {
      walk.single_point(w.shape_id, walk.point(w.positions->front()));
    } else if (w.positions->size() > 1) {
      walk.judge(w.shape_id, w.events);
      geometry.insert_or_assign(std::string(w.shape_id), std::move(w.geometry));
    }
  }
  walk.emit_repeated_points();
  if (trips_known) {
    for (const auto& [shape_id, positions] : shapes) walk.unused_shape(shape_id, positions);
  }
  return geometry;
}

}  // namespace quellard::k5
