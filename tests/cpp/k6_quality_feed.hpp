#pragma once
// Typed feeds for the quality analytics tests: records with their raw rows, stop_times rows per trip, the
// service calendar, and the K6 index built from them.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/notice.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"
#include "k6_analytics/indexes.hpp"
#include "typed_feed_builder.hpp"

namespace quellard::testing {

using Opt = std::optional<std::string>;

// Seconds of a time written as hours, minutes and seconds.
constexpr std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) { return h * 3600 + m * 60 + s; }

// The field order matters: stop_at fills id, name, lat and lon by position.
struct StopSpec {
  std::string id = {};
  Opt name = {};
  std::optional<double> lat = {};
  std::optional<double> lon = {};
  Opt parent_station = {};
  std::optional<std::uint32_t> location_type = {};
  Opt stop_url = {};
  // Raw cells of stop_lat and stop_lon when the typed values are absent.
  Opt raw_lat = {};
  Opt raw_lon = {};
};

struct RouteSpec {
  std::string id = {};
  Opt short_name = {};
  Opt long_name = {};
  // Present by default, so a route without a type needs an explicit nullopt.
  std::optional<std::uint32_t> type = 3;
  Opt url = {};
  Opt agency_id = {};
  Opt desc = {};
};

struct TripSpec {
  std::string id = {};
  std::string route = {};
  std::string service = {};
  std::string shape = {};
  std::string headsign = {};
  std::string short_name = {};
};

// The stop comes first because stops_of builds a row from a stop alone.
struct RowSpec {
  std::optional<std::string> stop;  // none: the row names no stop
  std::uint32_t arrival = k2::common::kTimeAbsent;
  std::uint32_t departure = k2::common::kTimeAbsent;
  std::uint32_t sequence = k2::kNoSequence;  // kNoSequence: numbered 1, 2, ... in order
};

struct QualityFeed {
  k2::FeedTables feed;
  k5::DerivedData derived;
  // Runs on across trips, so no two rows added through rows() share a line.
  std::uint32_t next_stop_time_line = 2;

  QualityFeed& agency(Opt id, std::string url = "") {
    add_agency(feed, {.id = std::move(id), .url = std::move(url)}, feed.agency.size() + 2);
    return *this;
  }

  QualityFeed& stop(const StopSpec& s) {
    // An unset optional adds no cell here, while a set but empty string adds an empty one. The
    // parent station is passed on only as such a cell.
    Cells cells;
    for (const auto& [name, value] :
         {std::pair{"parent_station", s.parent_station}, {"stop_lat", s.raw_lat}, {"stop_lon", s.raw_lon}}) {
      if (value) cells.emplace_back(name, *value);
    }
    add_stop(feed, s.id,
             {.lat = s.lat,
              .lon = s.lon,
              .name = s.name,
              .url = s.stop_url,
              .location_type = s.location_type,
              .cells = std::move(cells)},
             feed.stops.size() + 2);
    return *this;
  }
  // A named stop at a place.
  QualityFeed& stop_at(const std::string& id, double lat, double lon, Opt name = std::nullopt) {
    return stop({id, std::move(name), lat, lon});
  }

  QualityFeed& route(const RouteSpec& s) {
    k2::RouteRecord& r = add_route(
        feed, s.id,
        {.short_name = s.short_name, .long_name = s.long_name, .type = s.type, .agency_id = s.agency_id, .url = s.url},
        feed.routes.size() + 2);
    // This row replaces the one on the record. Header and cells must grow in pairs to stay
    // aligned, and the description reaches the record only here.
    std::vector<std::string> header{"route_id"}, cells{s.id};
    if (s.url) {
      header.emplace_back("route_url");
      cells.push_back(*s.url);
    }
    if (s.desc) {
      header.emplace_back("route_desc");
      cells.push_back(*s.desc);
    }
    r.row = k2::common::build_row_map(header, cells);
    return *this;
  }

  QualityFeed& trip(const TripSpec& s) {
    add_trip(
        feed, s.id,
        {.route = s.route, .service = s.service, .shape = s.shape, .headsign = s.headsign, .short_name = s.short_name},
        feed.trips.size() + 2);
    return *this;
  }

  std::uint32_t stop_index(const std::string& stop) { return stop_time_stop(feed.stop_times, stop); }

  // The trip's stop_times rows, already in stop_sequence order; returns the line of the first row.
  std::uint32_t rows(const std::string& trip, const std::vector<RowSpec>& specs) {
    auto& st = feed.stop_times;
    const std::uint32_t first_line = next_stop_time_line;
    const auto start = static_cast<std::uint32_t>(st.rows.size());
    std::uint32_t seq = 1;
    for (const RowSpec& s : specs) {
      k2::StopTimeRow r;
      r.stop_index = s.stop ? stop_index(*s.stop) : k2::kNoStop;
      r.arrival_time = s.arrival;
      r.departure_time = s.departure;
      // The counter advances on explicitly numbered rows too: unset, 10, unset gives 1, 10, 3.
      r.stop_sequence = s.sequence == k2::kNoSequence ? seq : s.sequence;
      ++seq;
      st.rows.push_back(r);
      st.lines.push_back(next_stop_time_line++);
    }
    // A second call for the same trip overwrites its range, so pass all its rows at once.
    st.trip_ranges[trip] = {start, static_cast<std::uint32_t>(st.rows.size())};
    st.row_count = st.rows.size();
    return first_line;
  }
  // Rows at the given stops, without times.
  std::uint32_t stops_of(const std::string& trip, const std::vector<std::string>& stops) {
    std::vector<RowSpec> specs;
    for (const std::string& s : stops) specs.push_back({s});
    return rows(trip, specs);
  }

  QualityFeed& runs(const std::string& service, std::initializer_list<std::uint32_t> dates) {
    // The lookup creates the entry, so a service given no dates is still present; repeated calls
    // add to the same set.
    auto& set = derived.calendar_bitmap[service];
    for (std::uint32_t d : dates) set.insert(d);
    return *this;
  }

  k6::K6Index index() const { return k6::build_k6_index(feed, k6::build_trip_shape_ids(feed)); }
};

// Copies of the notices of one rule, in list order.
inline std::vector<Notice> of_rule(const std::vector<Notice>& notices, std::string_view rule) {
  std::vector<Notice> out;
  for (const Notice& n : notices) {
    if (n.rule_id == rule) out.push_back(n);
  }
  return out;
}

// Sorted so that a comparison does not depend on notice order; duplicates stay, and a notice
// without an entity counts as "-".
inline std::vector<std::string> entity_ids(const std::vector<Notice>& notices, std::string_view rule) {
  std::vector<std::string> out;
  for (const Notice& n : of_rule(notices, rule)) out.push_back(n.entity_id.value_or("-"));
  std::sort(out.begin(), out.end());
  return out;
}

// Missing details and a missing key both give the same marker, whereas a stored empty value comes
// back empty.
inline std::string detail(const Notice& n, const std::string& key) {
  if (!n.details) return "<none>";
  auto it = n.details->find(key);
  return it == n.details->end() ? "<none>" : it->second;
}

}  // namespace quellard::testing
