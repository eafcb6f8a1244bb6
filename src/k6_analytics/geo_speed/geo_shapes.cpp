// The task "K6::geo_shapes": long jumps and Null Island points of shapes.
#include <cmath>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/compile.h>
#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

// GEO_006: segments longer than the jump limit, up to three times it (longer ones are another task's finding).
void long_jumps(const DerivedData& derived, const ValidationConfig& config, const RailIndex& rail,
                NoticeSink& findings) {
  for (const auto& [shape_id, geometry] : derived.shape_geometry) {
    const double limit = rail.rail_shape_ids.contains(shape_id) ? config.max_shape_jump_km_rail
                                                                : config.max_shape_jump_km;
    const double upper = 3.0 * limit;
    std::string limit_text;  // made at the shape's first jump
    const std::span<const double> lengths = geometry.segment_lengths_km();
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const double x = lengths[i];
      if (!(x > limit && x <= upper)) continue;
      if (limit_text.empty()) limit_text = plain_number(limit);
      // A shape of random points jumps on most segments: its numbers are written only for a finding the cap lets in.
      const auto from = [&] { return std::to_string(i); };
      const auto to = [&] { return std::to_string(i + 1); };
      const auto length = [&] { return fmt::format(FMT_COMPILE("{:.2f}"), x); };
      raise_at(findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
               {.rule = "GEO_006",
                .field = "shape_pt_lat|shape_pt_lon",
                .observed = [&] { return fmt::format("{} km (segment {}→{})", length(), from(), to()); },
                .expected = [&] { return "≤ " + limit_text + " km"; },
                .args = {{"limit_km", limit_text}},
                .lazy_args = {{"from", from}, {"to", to}, {"length_km", length}}});
    }
  }
}

// GEO_017: the first point of a shape at or near Null Island.
void null_island_points(const FeedTables& feed, NoticeSink& findings) {
  boost::unordered_flat_set<std::uint32_t> reported;
  for (const k2::ShapePoint& p : feed.shapes) {
    if (reported.contains(p.shape)) continue;
    if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) continue;
    if (!near_null_island(p.shape_pt_lat, p.shape_pt_lon)) continue;
    reported.insert(p.shape);
    const std::string_view shape_id = k2::interned_text(feed.shape_ids, p.shape);
    raise_at(findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt", .line = p.line},
             {.rule = "GEO_017", .field = "shape_pt_lat|shape_pt_lon", .observed = [&] {
                return fmt::format("{:.6f},{:.6f}", p.shape_pt_lat, p.shape_pt_lon);
              }});
  }
}

}  // namespace

NoticeList geo_shapes(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                      const RailIndex& rail) {
  StageTimer timer("K6::geo_shapes");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  {
    StageTimer jumps("K6::geo::geo_006");
    long_jumps(derived, config, rail, findings);
  }
  null_island_points(feed, findings);
  return notices;
}

}  // namespace quellard::k6
