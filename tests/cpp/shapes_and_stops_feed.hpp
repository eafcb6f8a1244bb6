/*
 * Builds a feed through chained calls and runs the shape-and-stop analytics on it. The building
 * calls only append to the tables; run() then calls index_feed() to make the indexes and derived
 * data from them, passes everything to the task and joins the lists of notices it returns. Tables
 * and config must therefore be complete before run(). The distance helpers invert the haversine
 * formula, so that a test can place stops and shape points at chosen distances in metres or
 * kilometres.
 */
#pragma once
// A typed feed built call by call, with the derived data and K6 indexes made from it, for the tests of the
// shape-and-stop analytics task.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/indexes.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"
#include "k6_analytics/tasks.hpp"
#include "stop_times_rows.hpp"
#include "typed_feed_builder.hpp"

namespace quellard::shapes_and_stops_testing {

// Marks a distance that is not given, which leaves 0 free as a real distance. NaN equals nothing,
// not even itself, so it must be tested with std::isnan and not with ==.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
inline constexpr std::uint32_t kAbsent = k2::common::kTimeAbsent;

// Seconds of h:m:s.
constexpr std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) { return h * 3600 + m * 60 + s; }

// Degrees of latitude spanning `km` on the haversine sphere.
inline double lat_degrees(double km) { return km / (12742.0 / 2.0) / 0.017453292519943295; }
// The latitude `m` metres north of `lat`.
inline double lat_plus(double lat, double m) { return lat + lat_degrees(m / 1000.0); }
// The longitude `m` metres east of `lon` along the parallel of `lat`, as the haversine measures it.
inline double lon_plus(double lat, double lon, double m) {
  // Along one parallel the haversine reduces to sin(d / 2R) = cos(lat) * sin(dlon / 2), solved
  // here for dlon; 12742 km is the diameter 2R. At latitude 60 the cosine is 0.5, so a short
  // distance spans about twice the degrees it does at the equator. Very close to a pole the
  // quotient passes 1 and the result is NaN.
  const double rad = 0.017453292519943295;
  return lon + 2.0 * std::asin(std::sin(m / 1000.0 / 12742.0) / std::cos(lat * rad)) / rad;
}

// The typed coordinates and their raw cells are held apart, so a stop can have text in its raw
// cell and no typed value at all.
struct StopSpec {
  std::string id{};
  std::optional<double> lat{};
  std::optional<double> lon{};
  std::optional<std::string> name{};
  std::optional<std::uint32_t> location_type{};
  std::optional<std::string> parent{};  // raw parent_station cell
  // Raw cells when they differ from the typed values.
  std::optional<std::string> raw_lat{};
  std::optional<std::string> raw_lon{};
};

// The order of the fields matters: the short form of trip() fills the first four by position. An
// empty string means no reference, while the headsign is optional so that an empty one and a
// missing one stay different.
struct TripSpec {
  std::string id{};
  std::string route{};
  std::string service = "WD";
  std::string shape{};
  std::optional<std::uint32_t> direction{};
  std::string block{};
  std::optional<std::string> headsign{};
  std::optional<std::uint32_t> wheelchair{};
  std::optional<std::uint32_t> bikes{};
};

// Has a single time, which rows() writes as both arrival and departure.
struct RowSpec {
  std::string stop{};
  std::uint32_t departure = kAbsent;
  double dist = kNoValue;
  std::optional<std::uint32_t> sequence{};  // default: position in the trip, from 1
  std::optional<std::string> headsign{};
};

struct ShapesAndStopsFeed {
  k2::FeedTables feed;
  k5::DerivedData derived;
  ValidationConfig config;
  // False when a test sets derived.shape_geometry itself.
  bool derive_shape_geometry = true;
  // Counts on across trips, because the rows of all trips share one file.
  std::uint32_t next_row_line = 2;
  // Filled by run().
  k6::K6Index index;
  k6::ShapeIndex shapes;
  k6::RailIndex rail;

  ShapesAndStopsFeed& stop(StopSpec s) {
    // The raw text wins over the number. Otherwise the number is printed in the shortest form that
    // reads back as the same double, so 51.5 gives "51.5" and cell and typed value agree; with
    // neither, the cell is empty.
    auto cell = [](const std::optional<double>& v, const std::optional<std::string>& raw) {
      if (raw) return *raw;
      return v ? fmt::format("{}", *v) : std::string();
    };
    quellard::testing::add_stop(feed, s.id,
                                {.lat = s.lat,
                                 .lon = s.lon,
                                 .name = s.name,
                                 .location_type = s.location_type,
                                 .cells = {{"stop_lat", cell(s.lat, s.raw_lat)},
                                           {"stop_lon", cell(s.lon, s.raw_lon)},
                                           {"parent_station", s.parent.value_or("")}}},
                                feed.stops.size() + 2);
    return *this;
  }
  ShapesAndStopsFeed& stop(std::string id, double lat, double lon, std::optional<std::string> name = std::nullopt) {
    return stop(StopSpec{std::move(id), lat, lon, std::move(name)});
  }
  // Type 3 is a bus in GTFS; pass std::nullopt for a route without a type.
  ShapesAndStopsFeed& route(std::string id, std::optional<std::string> short_name = std::nullopt,
                            std::optional<std::uint32_t> type = 3u, std::optional<std::string> agency = std::nullopt) {
    quellard::testing::add_route(feed, std::move(id),
                                 {.short_name = std::move(short_name), .type = type, .agency_id = std::move(agency)},
                                 feed.routes.size() + 2);
    return *this;
  }
  ShapesAndStopsFeed& agency(std::optional<std::string> id, std::string name = "Kent") {
    quellard::testing::add_agency(feed, {.id = std::move(id), .name = std::move(name)}, feed.agency.size() + 2);
    return *this;
  }
  ShapesAndStopsFeed& trip(const TripSpec& s) {
    k2::TripLookup& l = feed.trip_lookup;
    k2::TripRecord& t = quellard::testing::add_trip(feed, s.id,
                                                    {.route = s.route,
                                                     .service = s.service,
                                                     .shape = s.shape,
                                                     .block = s.block,
                                                     .direction = s.direction,
                                                     .wheelchair = s.wheelchair,
                                                     .bikes = s.bikes},
                                                    feed.trips.size() + 2);
    // Kept as given, an empty headsign too, which interning would take for none.
    if (s.headsign) {
      // Each trip with a headsign gets an entry of its own, even when the text is already in the
      // list. With two entries present, the new one has index 2.
      l.trip_headsigns.push_back(*s.headsign);
      t.headsign_index = static_cast<std::uint32_t>(l.trip_headsigns.size() - 1);
    }
    return *this;
  }
  ShapesAndStopsFeed& trip(std::string id, std::string route, std::string shape = "") {
    return trip(TripSpec{std::move(id), std::move(route), "WD", std::move(shape)});
  }
  // The trip's stop_times rows, given in stop_sequence order.
  ShapesAndStopsFeed& rows(const std::string& trip, const std::vector<RowSpec>& specs) {
    k2::StopTimesIndex& st = feed.stop_times;
    // The row count before adding is the start of the trip's half-open range.
    const auto start = static_cast<std::uint32_t>(st.rows.size());
    std::uint32_t seq = 1;
    for (const RowSpec& s : specs) {
      k2::StopTimeRow r;
      if (!s.stop.empty()) r.stop_index = quellard::testing::stop_time_stop(st, s.stop);
      r.departure_time = s.departure;
      r.arrival_time = s.departure;
      // A given sequence replaces the position for its own row only, and the count goes on beneath
      // it: none, 10, none gives 1, 10, 3.
      r.stop_sequence = s.sequence.value_or(seq);
      ++seq;
      // The headsign is stored under the row's position, which equals the row count only until the
      // row is pushed, so this must come before the push.
      if (s.headsign) st.stop_headsigns.set(st.rows.size(), st.stop_headsigns.number(*s.headsign));
      quellard::testing::push_stop_time_row(st, r, next_row_line++, static_cast<float>(s.dist));
    }
    st.trip_ranges[trip] = {start, static_cast<std::uint32_t>(st.rows.size())};
    st.row_count = st.rows.size();
    return *this;
  }
  // A trip whose `count` rows name a flexible location instead of a stop.
  ShapesAndStopsFeed& location_rows(const std::string& trip, int count) {
    std::vector<RowSpec> specs(static_cast<std::size_t>(count));
    rows(trip, specs);
    k2::StopTimesIndex& st = feed.stop_times;
    // Running to the end of the table covers just this trip, because rows() has only now put its
    // rows last. The flexible part is stored under the row's line number, not its position.
    for (std::uint32_t i = st.trip_ranges.at(trip).start; i < st.rows.size(); ++i) {
      auto flex = std::make_unique<k2::StopTimeFlex>();
      flex->location_id = "ZONE";
      st.flex_rows[st.line(i)] = std::move(flex);
    }
    return *this;
  }
  ShapesAndStopsFeed& point(const std::string& shape, double lat, double lon, std::uint32_t seq,
                            double dist = kNoValue) {
    quellard::testing::add_shape_point(feed, shape, {.lat = lat, .lon = lon, .sequence = seq, .dist = dist},
                                       static_cast<std::uint32_t>(feed.shapes.size() + 2));
    return *this;
  }
  // A straight shape from (lat0, lon) northwards, one point per `step_km`.
  ShapesAndStopsFeed& line_shape(const std::string& shape, double lat0, double lon, int points, double step_km) {
    // Every point is computed from lat0 rather than from the one before, so rounding does not
    // build up. Three points with a step of 0.5 km lie at 0, 0.5 and 1 km with sequences 1 to 3,
    // and carry no distance of their own.
    for (int i = 0; i < points; ++i)
      point(shape, lat0 + lat_degrees(step_km * i), lon, static_cast<std::uint32_t>(i + 1));
    return *this;
  }
  ShapesAndStopsFeed& location_group_stop(std::string stop_id) {
    k2::LocationGroupStopRecord r;
    r.stop_id = std::move(stop_id);
    feed.location_group_stops.push_back(std::move(r));
    return *this;
  }
  ShapesAndStopsFeed& transfer(std::string from, std::string to, std::optional<std::uint32_t> type = std::nullopt,
                               std::optional<std::uint32_t> min_time = std::nullopt) {
    k2::TransferRecord r;
    r.from_stop_id = std::move(from);
    r.to_stop_id = std::move(to);
    r.transfer_type = type;
    r.min_transfer_time = min_time;
    r.line = feed.transfers.size() + 2;
    feed.transfers.push_back(std::move(r));
    return *this;
  }

  // Builds the indexes and the derived shape lengths and stop grid as K5 would.
  void index_feed() {
    index = k6::build_k6_index(feed, k6::build_trip_shape_ids(feed));
    shapes = k5::build_shape_lines(feed);
    rail = k6::build_rail_index(feed);
    // Clearing matters when the feed is indexed twice: emplace below would keep an old entry for
    // the same shape. Geometry set by the test itself is left alone.
    if (derive_shape_geometry) derived.shape_geometry.clear();
    for (const auto& [shape_id, line] : shapes) {
      // A shape with fewer than two points has no segment, so it gets no geometry entry.
      if (line.points.size() < 2 || !derive_shape_geometry) continue;
      k5::ShapeGeometry g;
      g.own_segments = line.segment_km;
      g.total_length_km = line.cum_km.back();
      derived.shape_geometry.emplace(std::string(shape_id), std::move(g));
    }
    derived.spatial_index.clear();
    // Cells are half a degree wide and hold positions in feed.stops. Latitude 51.7 and longitude
    // -0.1 fall in cell {103, -1}. Rounding down instead of towards zero keeps -0.1 and 0.1 in
    // different cells. Stops lacking either coordinate are in no cell.
    for (std::size_t i = 0; i < feed.stops.size(); ++i) {
      const k2::StopRecord& s = feed.stops[i];
      if (!s.stop_lat || !s.stop_lon) continue;
      derived
          .spatial_index[{static_cast<std::int32_t>(std::floor(2 * *s.stop_lat)),
                          static_cast<std::int32_t>(std::floor(2 * *s.stop_lon))}]
          .push_back(i);
    }
    // Has to agree with the factor 2 used for the cell numbers above.
    derived.spatial_cell_deg = 0.5;
  }

  // The whole task's notices.
  std::vector<Notice> run() {
    // The last argument 0 keeps a value that the environment already has.
    setenv("GTFS_QUIET", "1", 0);
    // Done on every run, so changes made to the tables between two runs are taken up.
    index_feed();
    std::vector<Notice> joined;
    for (std::vector<Notice>& list :
         k6::shape_and_stop_analytics(feed, derived, config, index, shapes, rail.rail_shape_ids)) {
      std::move(list.begin(), list.end(), std::back_inserter(joined));
    }
    return joined;
  }
  // The task's notices of these rules, in the task's order.
  std::vector<Notice> run(std::initializer_list<std::string_view> rules) {
    // The whole task still runs; the rules only select from its result.
    std::vector<Notice> out;
    for (Notice& n : run()) {
      if (std::find(rules.begin(), rules.end(), n.rule_id) != rules.end()) out.push_back(std::move(n));
    }
    return out;
  }
};

// "key=value" pairs of the notice's details, joined by ";".
inline std::string details_text(const Notice& n) {
  // A notice without details and one with empty details both give an empty string.
  std::string out;
  if (!n.details) return out;
  for (const auto& [k, v] : *n.details) out += (out.empty() ? "" : ";") + k + "=" + v;
  return out;
}

}  // namespace quellard::shapes_and_stops_testing
