// The task "K6::shp022": stops whose position along the shape is ambiguous.
#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "core/segment_grid.hpp"
#include "k6_analytics/geo_speed/shape_pair_key.hpp"
#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

namespace {

constexpr double kMarginLat = 0.0013513513513513512;  // 0.15 km in degrees of latitude

struct Retained {
  std::uint64_t line = 0;
  std::string_view shape_id;
  std::size_t clusters = 0;
};

// True when the trip's stop_sequence values are not all present and increasing, so its rows may be matched to
// the shape in more than one order.
bool sequence_unreliable(std::span<const k2::StopTimeRow> rows) {
  if (rows.front().stop_sequence == k2::kNoSequence) return true;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].stop_sequence == k2::kNoSequence || rows[i].stop_sequence <= rows[i - 1].stop_sequence) return true;
  }
  return false;
}

// Whether some trip's rows may be unreliable, read in the order the rows lie in memory rather than trip by trip:
// a row without a sequence, or one not above the row before it in the same trip.
bool some_sequence_unreliable(const K6Index& index, const k2::StopTimesIndex& st) {
  const std::size_t rows = st.rows.size();
  std::vector<bool> starts(rows + 1, false);
  for (const auto& [trip_id, run] : index.trip_runs) {
    if (!run.empty()) starts[static_cast<std::size_t>(run.data() - st.rows.data())] = true;
  }
  constexpr std::size_t kRowsPerPart = std::size_t{1} << 16;
  std::vector<char> found((rows + kRowsPerPart - 1) / kRowsPerPart, 0);
  run_on_pool(found.size(), [&](std::size_t part) {
    const std::size_t end = std::min(rows, (part + 1) * kRowsPerPart);
    for (std::size_t i = part * kRowsPerPart; i < end && !found[part]; ++i) {
      const std::uint32_t seq = st.rows[i].stop_sequence;
      found[part] = seq == k2::kNoSequence || (!starts[i] && i > 0 && seq <= st.rows[i - 1].stop_sequence);
    }
  });
  return std::any_of(found.begin(), found.end(), [](char f) { return f != 0; });
}

// 1 plus the number of gaps above 0.5 km between neighbouring positions, sorted in place.
std::size_t count_clusters(std::vector<double>& positions) {
  std::sort(positions.begin(), positions.end());
  std::size_t clusters = 1;
  for (std::size_t i = 1; i < positions.size(); ++i) {
    if (positions[i] - positions[i - 1] > 0.5) ++clusters;
  }
  return clusters;
}

}  // namespace

NoticeList ambiguous_stop_positions(const FeedTables& /*feed*/, const K6Index& index, const ShapeIndex& shapes) {
  StageTimer timer("K6::shp022");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  StageTimer body("K6::shp022::body");

  const k2::StopTimesIndex& st = *index.stop_times_index;
  boost::unordered_flat_set<ShapeStopKey, ShapeStopKeyHash> examined;
  ViewMap<Retained> retained;
  std::vector<double> positions;

  // trip_runs in order, each trip with its shape from the index's trip-to-shape map; only trips with a
  // row lacking a distance count, so a feed without one walks nothing, and only those whose sequences are
  // unreliable, so a feed whose sequences all rise walks nothing either.
  const std::vector<K6Index::MissingDist> none;
  const std::vector<K6Index::MissingDist>& walked = !index.missing_dist.empty() && some_sequence_unreliable(index, st)
                                                        ? index.missing_dist
                                                        : none;
  for (const K6Index::MissingDist& missing : walked) {
    const std::size_t k = missing.run;
    const std::span<const k2::StopTimeRow>& rows = index.trip_runs[k].second;
    const std::optional<std::string_view>& shape = index.trip_run_shapes[k];
    if (!shape) continue;
    const std::string_view shape_id = *shape;
    auto found = shapes.find(shape_id);
    if (found == shapes.end() || found->second.points.size() < 2 || rows.empty()) continue;
    if (!sequence_unreliable(rows)) continue;
    const ShapeLine& line = found->second;
    const double margin_lon = 0.15 / line.kx;
    const BoundingBox* box = &line.box;

    for (const k2::StopTimeRow& row : rows) {
      const std::string_view stop_id = row_stop_id(st, row);
      if (!examined.insert(ShapeStopKey{shape_id, stop_id}).second) continue;
      const std::optional<LatLon> coords = index.stops.coords(stop_id);
      if (!coords) continue;
      const LatLon s = *coords;
      if (box && (s.lat > box->max_lat + kMarginLat || s.lon > box->max_lon + margin_lon ||
                  s.lat < box->min_lat - kMarginLat || s.lon < box->min_lon - margin_lon)) {
        continue;
      }
      positions_near_stop(line.points, line.cum_km, line.grid, line.kx, s.lat, s.lon, positions);
      if (positions.size() < 2) continue;
      const std::size_t clusters = count_clusters(positions);
      if (clusters < 2) continue;

      const std::uint32_t row_line = st.line(row);
      auto held = retained.find(stop_id);
      if (held != retained.end() &&
          (held->second.line < row_line || (held->second.line == row_line && held->second.shape_id <= shape_id))) {
        continue;
      }
      retained.insert_or_assign(stop_id, Retained{row_line, shape_id, clusters});
    }
  }

  // Raised once the earliest row of each stop is known.
  for (const auto& [stop_id, r] : retained) {
    const std::string_view label = index.stops.name(stop_id).value_or(stop_id);
    Notice* n = raise_at(findings, {.type = EntityType::Stop, .id = stop_id, .file = "stop_times.txt", .line = r.line},
                         {.rule = "SHP_022",
                          .field = "stop_id",
                          .observed = stop_id,
                          .args = {{"stop_name", label},
                                   {"stop_id", stop_id},
                                   {"shape", r.shape_id},
                                   {"parts", std::to_string(r.clusters)}}});
    if (n) n->details = Details{{"shape_id", std::string(r.shape_id)}};
  }
  body.end();
  return notices;
}

}  // namespace quellard::k6
