// The task "K6::geo_shape_trips": degenerate shapes, shared stop coordinates and size limits.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/worker_pool.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

// Running state of one shape during the single pass over the points. `first` is the reference for
// later points, and `spread` stays true once a point has moved away from it.
struct ShapeSpread {
  std::uint64_t points = 0;
  LatLon first;
  bool spread = false;
};

// GEO_020: shapes whose usable points all lie at their first one.
void degenerate_shapes(const FeedTables& feed, NoticeSink& findings) {
  boost::unordered_flat_map<std::uint32_t, ShapeSpread> shapes;
  for (const k2::ShapePoint& p : feed.shapes) {
    // NaN compares false with everything: taken as the first point it would make a shape look
    // collapsed whatever follows.
    if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) continue;
    auto [it, fresh] = shapes.try_emplace(p.shape);
    ShapeSpread& s = it->second;
    ++s.points;
    if (fresh) {
      // Later points are compared with this one, not with their neighbour, so a slow drift still
      // counts as spread. The tolerance of 0.00000001 degree is about a millimetre of latitude.
      s.first = {p.shape_pt_lat, p.shape_pt_lon};
    } else if (!s.spread && (std::fabs(p.shape_pt_lat - s.first.lat) > 0.00000001 ||
                             std::fabs(p.shape_pt_lon - s.first.lon) > 0.00000001)) {
      s.spread = true;
    }
  }
  // Holds pointers into `shapes`, which must not change from here on, as an insertion could move
  // its entries.
  std::vector<std::pair<std::string_view, const ShapeSpread*>> degenerate;
  for (const auto& [index, s] : shapes) {
    if (!s.spread) degenerate.emplace_back(k2::interned_text(feed.shape_ids, index), &s);
  }
  // The hash map has no useful order; sorting by shape_id text makes the order of the findings
  // repeatable.
  std::stable_sort(degenerate.begin(), degenerate.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [shape_id, s] : degenerate) {
    // Shapes starting near 0,0 are left to GEO_017, and a single point cannot show that a shape
    // has collapsed.
    if (near_null_island(s->first.lat, s->first.lon) || s->points < 2) continue;
    raise_at(findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
             {.rule = "GEO_020",
              .field = "shape_pt_lat|shape_pt_lon",
              .observed = fmt::format("{:.6f},{:.6f}", s->first.lat, s->first.lon),
              .args = {{"points", std::to_string(s->points)}}});
  }
}

// A coordinate in millionths of a degree, rounded half away from zero, saturating; NaN gives 0.
std::int64_t micro_degrees(double v) {
  // 41.0082376 becomes 41008237.6 and then 41008238, so stops that round to the same millionth,
  // about 0.11 m of latitude, share a key.
  const double r = std::round(v * 1000000.0);
  if (std::isnan(r)) return 0;
  // As a double this literal is 2^63, one above the largest int64, so the test must be >=. Casting
  // a value outside the range would be undefined behaviour.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The multiplication makes the hash depend on which half is which. With a plain xor, pairs with
// equal halves would all hash to 0.
struct CoordKeyHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& k) const noexcept {
    return std::hash<std::int64_t>()(k.first) * 0x9E3779B97F4A7C15ull ^ std::hash<std::int64_t>()(k.second);
  }
};

// GEO_021: too many stops share their coordinates with another stop.
void shared_coordinates(const FeedTables& feed, NoticeSink& findings) {
  boost::unordered_flat_map<std::pair<std::int64_t, std::int64_t>, std::uint32_t, CoordKeyHash> counts;
  std::uint64_t n = 0;
  for (const k2::StopRecord& stop : feed.stops) {
    // Takes typed coordinates alone, without the fallback to raw columns that resolve_stop_coords
    // has. An absent location_type counts as 0, and other types are left out of both the shared
    // count and the total.
    if (!stop.stop_lat || !stop.stop_lon || stop.location_type.value_or(0) != 0) continue;
    ++counts[{micro_degrees(*stop.stop_lat), micro_degrees(*stop.stop_lon)}];
    ++n;
  }
  // In so small a feed one coinciding pair is already half of the stops or more. This also keeps n
  // = 0 away from the division.
  if (n <= 4) return;
  std::uint64_t shared = 0;
  for (const auto& [key, count] : counts) {
    // Counts each stop of a shared point, not just the extra ones: points holding 3, 2 and five
    // times 1 stop give 5 of 10, or 50%.
    if (count >= 2) shared += count;
  }
  const double r = static_cast<double>(shared) / static_cast<double>(n);
  if (!(r > 0.3)) return;
  const std::string percent = fmt::format("{:.0f}", r * 100.0);
  raise_at(findings, {.file = "stops.txt"},
           {.rule = "GEO_021",
            .observed = percent + "%",
            .expected = "≤30%",
            .args = {{"shared", std::to_string(shared)}, {"stops", std::to_string(n)}, {"percent", percent}}});
}

// STM_044: stop_times.txt too large.
void total_stop_times(const FeedTables& feed, const ValidationConfig& config, NoticeSink& findings) {
  const std::uint64_t n = feed.stop_times.row_count;
  if (n <= config.max_total_stop_times) return;
  raise_at(findings, {.file = "stop_times.txt"},
           {.rule = "STM_044", .observed = std::to_string(n), .expected = "≤2.000.000"});
}

// The rows of one trip as a view into st.rows, with `end` exclusive. A range with start equal to
// end is valid and gives an empty span, so callers must not assume a first row.
std::span<const k2::StopTimeRow> trip_run(const k2::StopTimesIndex& st, const std::string& trip_id,
                                          const k2::TripRange& range) {
  // Checked before the subtraction, since a reversed range has no valid length and one past the
  // end would read outside the rows.
  if (range.start > range.end || range.end > st.rows.size()) {
    throw InvariantError("stop_times range of trip '" + trip_id + "' lies outside its rows");
  }
  return {st.rows.data() + range.start, range.end - range.start};
}

// STM_045: the first departure of a trip beyond its service-day window. The trips are looked at in parts side by
// side, then reported in the order of the map.
void late_departures(const FeedTables& feed, const ValidationConfig& config, const RailIndex& rail,
                     NoticeSink& findings) {
  const k2::StopTimesIndex& st = feed.stop_times;
  // In hours from midnight: a service day starting at 4 ends at 28, and a start of 0 gives 26.
  const std::uint32_t day_window = config.service_day_start_hour != 0 ? config.service_day_start_hour + 24 : 26;
  // The latest departure of all the rows, read in the order they lie in memory: when it is within both windows, no
  // trip has a late one, and the trips' rows, met in no order of memory, are not walked.
  {
    constexpr std::size_t kRowsPerPart = std::size_t{1} << 16;
    // Rounded up so that a partial last block gets its part: 65537 rows make 2 parts. Each part
    // writes its own slot, so no lock is needed, and a part without usable times stays at 0.
    std::vector<std::uint32_t> latest((st.rows.size() + kRowsPerPart - 1) / kRowsPerPart, 0);
    run_on_pool(latest.size(), [&](std::size_t part) {
      const std::size_t end = std::min(st.rows.size(), (part + 1) * kRowsPerPart);
      for (std::size_t i = part * kRowsPerPart; i < end; ++i) {
        const std::uint32_t d = st.rows[i].departure_time;
        if (usable_time(d)) latest[part] = std::max(latest[part], d);
      }
    });
    // Rail trips are not told apart here, so the smaller window has to hold for all rows. If it
    // does not, the walk below decides trip by trip. The 64-bit type keeps the product with 3600
    // from wrapping.
    const std::uint64_t least_window = std::min(day_window, config.service_day_window_hours_rail);
    if (std::all_of(latest.begin(), latest.end(), [&](std::uint32_t d) { return d <= least_window * 3600; })) return;
  }
  // Pointers borrow from the feed's trip_ranges and rows. `late` stays null for a trip without a
  // late departure.
  struct Trip {
    const std::string* trip_id;
    const k2::TripRange* range;
    std::uint32_t window = 0;
    const k2::StopTimeRow* late = nullptr;
  };
  std::vector<Trip> trips;
  trips.reserve(st.trip_ranges.size());
  // The vector gives the pool positions to split by and fixes the map's order for the report.
  for (const auto& [trip_id, range] : st.trip_ranges) trips.push_back({.trip_id = &trip_id, .range = &range});
  constexpr std::size_t kTripsPerPart = 4096;
  run_on_pool((trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    for (std::size_t k = part * kTripsPerPart; k < std::min(trips.size(), (part + 1) * kTripsPerPart); ++k) {
      // Parts cover separate stretches of `trips`, which is not resized during the run, so each
      // entry has one writer.
      Trip& trip = trips[k];
      trip.window = rail.rail_trip_ids.contains(*trip.trip_id) ? config.service_day_window_hours_rail : day_window;
      const std::uint64_t window_seconds = std::uint64_t{trip.window} * 3600;
      for (const k2::StopTimeRow& row : trip_run(st, *trip.trip_id, *trip.range)) {
        // The limit itself is allowed: with a window of 26, 93600 seconds passes and 93601 is
        // late.
        if (!usable_time(row.departure_time) || row.departure_time <= window_seconds) continue;
        trip.late = &row;
        // Keeps the first late row in the trip's row order, not the latest time, which gives at
        // most one finding per trip.
        break;
      }
    }
  });
  // Reporting waits until the parallel part is over, so `findings` is used by one thread and the
  // order does not depend on timing.
  for (const Trip& trip : trips) {
    if (!trip.late) continue;
    const k2::StopTimeRow& row = *trip.late;
    const std::string& trip_id = *trip.trip_id;
    const std::uint32_t window = trip.window;
    const std::uint32_t d = row.departure_time;
    // A departure saturated at the latest time is quoted as its cell: its seconds are no time the feed holds.
    auto late = d == k2::common::kLatestTime ? st.late_departure_cells.find(st.line(row))
                                             : st.late_departure_cells.end();
    const auto hours = [&] { return std::to_string(window); };
    raise_at(findings, {.type = EntityType::Trip, .id = trip_id, .file = "stop_times.txt", .line = st.line(row)},
             {.rule = "STM_045",
              .field = "departure_time",
              .observed =
                  [&] {
                    // Falls back to the formatted time when no cell was kept for the line: 95400
                    // seconds reads 26:30:00.
                    return late != st.late_departure_cells.end()
                               ? std::string(late->second)
                               : fmt::format("{:02}:{:02}:{:02}", d / 3600, d % 3600 / 60, d % 60);
                  },
              .expected = [&] { return "≤" + hours() + ":00:00"; },
              .lazy_args = {{"window", hours}}});
  }
}

// STM_043: trips of trips.txt with too many stop_times rows.
void stops_per_trip(const FeedTables& feed, const ValidationConfig& config, NoticeSink& findings) {
  const k2::StopTimesIndex& st = feed.stop_times;
  // Views of the trip ids in trips.txt, used to drop stop_times trips that have no row there
  // without searching the table for each one.
  ViewSet listed;
  listed.reserve(feed.trips.size());
  for (const k2::TripRecord& trip : feed.trips) listed.insert(trip.trip_id);
  for (const auto& [trip_id, range] : st.trip_ranges) {
    const std::span<const k2::StopTimeRow> rows = trip_run(st, trip_id, range);
    const std::uint64_t c = rows.size();
    // Passing this test means c is above the limit and so at least 1, which makes rows.front()
    // below valid.
    if (c <= config.max_stops_per_trip || !listed.contains(trip_id)) continue;
    // The message names the trip by its first departure. When that time is absent or unparsable,
    // the untimed rule is used and the departure argument is empty.
    const bool timed = usable_time(rows.front().departure_time);
    raise_at(findings, {.type = EntityType::Trip, .id = trip_id, .file = "stop_times.txt"},
             {.rule = timed ? "STM_043" : "STM_043.untimed",
              .observed = [&] { return std::to_string(c); },
              .expected = "≤200",
              .lazy_args = {{"departure", [&] {
                               return timed ? hours_minutes_text(rows.front().departure_time) : std::string();
                             }}}});
  }
}

// SHP_026: shapes with too many points, usable or not.
void points_per_shape(const FeedTables& feed, const ValidationConfig& config, NoticeSink& findings) {
  // Counted by shape_id text, with no coordinate test, unlike degenerate_shapes, which counts by
  // index and skips points lacking a coordinate.
  ViewMap<std::uint32_t> counts;
  for (const k2::ShapePoint& p : feed.shapes) ++counts[k2::interned_text(feed.shape_ids, p.shape)];
  for (const auto& [shape_id, count] : counts) {
    if (count <= config.max_shape_points) continue;
    raise_at(findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
             {.rule = "SHP_026", .observed = [&] { return std::to_string(count); }, .expected = "≤5000"});
  }
}

}  // namespace

// The rules can run at once because they take feed, config and rail as const and share no sink. A
// new rule goes into the array, where its place sets where its findings appear.
NoticeList geo_shape_trips(const FeedTables& feed, const ValidationConfig& config, const RailIndex& rail) {
  StageTimer timer("K6::geo_shape_trips");
  // Each rule runs side by side into its own list; the lists are joined in this order.
  const std::function<void(NoticeSink&)> rules[] = {
      [&](NoticeSink& f) { degenerate_shapes(feed, f); },
      [&](NoticeSink& f) { shared_coordinates(feed, f); },
      [&](NoticeSink& f) { total_stop_times(feed, config, f); },
      [&](NoticeSink& f) { late_departures(feed, config, rail, f); },
      [&](NoticeSink& f) { stops_per_trip(feed, config, f); },
      [&](NoticeSink& f) { points_per_shape(feed, config, f); },
  };
  // Sized before the run so that each rule fills its own element and no list moves while others
  // are writing.
  std::vector<NoticeList> found(std::size(rules));
  run_on_pool(std::size(rules), [&](std::size_t k) {
    NoticeSink findings(kK6Findings, found[k]);
    rules[k](findings);
  });
  NoticeList notices;
  for (NoticeList& list : found) std::move(list.begin(), list.end(), std::back_inserter(notices));
  return notices;
}

}  // namespace quellard::k6
