#pragma once
// Typed feeds for the speed, stop and shape analytics: stops at given places, routes with types, trips and their
// timed stop_times rows, shapes, and the K6 indexes over them.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "stop_times_rows.hpp"
#include "typed_feed_builder.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::testing::geo {

inline constexpr std::uint32_t kNoTime = k2::common::kTimeAbsent;
inline constexpr double kBaseLat = 41.0;
inline constexpr double kBaseLon = 29.0;
// Kilometres per degree along a meridian in the great-circle formula.
inline constexpr double kKmPerMeridianDegree = 6371.0 * k6::kDegToRad;

constexpr std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) { return h * 3600 + m * 60 + s; }
// The latitude `km` north of the base point along its meridian.
inline double north(double km) { return kBaseLat + km / kKmPerMeridianDegree; }
// The longitude `km` east of the base point along its parallel (approximately: the parallel is no great circle).
inline double east(double km) { return kBaseLon + km / (kKmPerMeridianDegree * std::cos(kBaseLat * k6::kDegToRad)); }

struct StopTimeSpec {
  const char* stop;  // nullptr: no stop
  std::uint32_t arrival = kNoTime;
  std::uint32_t departure = kNoTime;
  std::uint32_t sequence = 0;  // 0: one more than the previous row's
  float dist = std::numeric_limits<float>::quiet_NaN();
};

struct GeoFeed {
  k2::FeedTables feed;
  std::uint32_t next_line = 2;
  std::uint32_t next_shape_line = 2;

  // A stop with typed coordinates (either may be absent) and, when given, its raw columns.
  GeoFeed& stop(const std::string& id, std::optional<double> lat, std::optional<double> lon,
                std::optional<std::string> name = std::nullopt, std::optional<std::uint32_t> location_type = {},
                Cells raw = {}) {
    add_stop(feed, id,
             {.lat = lat, .lon = lon, .name = std::move(name), .location_type = location_type, .cells = std::move(raw)},
             feed.stops.size() + 2);
    return *this;
  }
  GeoFeed& route(const std::string& id, std::optional<std::uint32_t> type,
                 std::optional<std::string> short_name = std::nullopt) {
    add_route(feed, id, {.short_name = std::move(short_name), .type = type});
    return *this;
  }
  GeoFeed& trip(const std::string& id, const std::string& route, const std::string& shape = "",
                std::optional<std::uint32_t> direction = std::nullopt, const std::string& service = "WD",
                const std::string& headsign = "") {
    add_trip(feed, id,
             {.route = route, .service = service, .shape = shape, .headsign = headsign, .direction = direction},
             feed.trips.size() + 2);
    return *this;
  }
  std::uint32_t stop_index(const char* stop) { return stop_time_stop(feed.stop_times, stop); }
  // The trip's rows, already in stop_sequence order, on consecutive lines; returns the line of the first.
  std::uint32_t rows(const std::string& trip, const std::vector<StopTimeSpec>& specs) {
    auto& st = feed.stop_times;
    const std::uint32_t first_line = next_line;
    const auto start = static_cast<std::uint32_t>(st.rows.size());
    std::uint32_t seq = 0;
    for (const StopTimeSpec& s : specs) {
      k2::StopTimeRow r;
      r.stop_index = s.stop ? stop_index(s.stop) : k2::kNoStop;
      r.arrival_time = s.arrival;
      r.departure_time = s.departure;
      seq = s.sequence ? s.sequence : seq + 1;
      r.stop_sequence = seq;
      quellard::testing::push_stop_time_row(st, r, next_line++, s.dist);
    }
    st.trip_ranges[trip] = {start, static_cast<std::uint32_t>(st.rows.size())};
    st.row_count = st.rows.size();
    return first_line;
  }
  GeoFeed& shape(const std::string& id, const std::vector<k6::LatLon>& points) {
    std::uint32_t seq = 1;
    for (const k6::LatLon& p : points) {
      add_shape_point(feed, id, {.lat = p.lat, .lon = p.lon, .sequence = seq++}, next_shape_line++);
    }
    return *this;
  }
};

// The indexes of a finished feed; the feed must outlive them.
struct GeoIndexes {
  k6::K6Index index;
  k6::ShapeIndex shapes;
  k6::RailIndex rail;
  explicit GeoIndexes(const k2::FeedTables& feed)
      : index(k6::build_k6_index(feed, k6::build_trip_shape_ids(feed))), shapes(k5::build_shape_lines(feed)),
        rail(k6::build_rail_index(feed)) {}
};

// Copies of the notices of one rule, in list order.
inline std::vector<Notice> of_rule(const std::vector<Notice>& notices, std::string_view rule) {
  std::vector<Notice> out;
  for (const Notice& n : notices) {
    if (n.rule_id == rule) out.push_back(n);
  }
  return out;
}

inline std::string detail(const Notice& n, const std::string& key) {
  if (!n.details) return "<no details>";
  auto it = n.details->find(key);
  return it == n.details->end() ? "<absent>" : it->second;
}

}  // namespace quellard::testing::geo
