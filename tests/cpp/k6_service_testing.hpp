/*
 * Assembles typed feed tables in memory, so that analytics can be tested without reading any
 * files. A ServiceFeed is filled call by call: records go into its tables, service dates and
 * pathway edges into its derived data. build_pathway_graph() and index() read the tables as they
 * stand at that moment, so they belong after the last record they should see. The functions at the
 * end turn lists of notices into short strings, or narrow them to one rule, for a test to compare.
 */
#pragma once
// Hand-built feeds for the service and operations analytics: trips with every reference they can carry, stop
// times with their times, a service calendar and the K6 index over them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "core/config.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"
#include "k6_analytics/indexes.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "typed_feed_builder.hpp"

namespace k6_service_testing {

using namespace quellard;

// Both markers lie at the very top of the 32-bit range, far above any time of day, so a time made
// by hms() cannot be mistaken for one of them.
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::uint32_t kUnparsable = 0xFFFFFFFEu;

// Hours may pass 24 for trips that run after midnight: hms(25, 10) is 90600.
inline std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) { return h * 3600 + m * 60 + s; }

// Every date from `first` to `last` (YYYYMMDD, both included) that `keep` accepts.
inline std::vector<std::uint32_t> dates_between(std::uint32_t first, std::uint32_t last,
                                                const std::function<bool(std::uint32_t)>& keep = {}) {
  std::vector<std::uint32_t> out;
  // Stepping through day numbers instead of YYYYMMDD values avoids dates that do not exist:
  // 20260131 is followed by 20260201, not 20260132.
  for (std::uint32_t d = k6::day_number(first); d <= k6::day_number(last); ++d) {
    const std::uint32_t date = k6::date_of_day_number(d);
    // An empty `keep` accepts every date; it has to be tested first, because calling an empty
    // std::function throws.
    if (!keep || keep(date)) out.push_back(date);
  }
  return out;
}

// Takes weekday numbers 0 to 4 as Monday to Friday.
inline bool is_weekday(std::uint32_t date) { return k6::weekday_of(k6::day_number(date)) < 5; }

using quellard::testing::intern;

using quellard::testing::TripFields;

// One stop_times row: its stop (empty: no stop) and its times.
struct Row {
  std::string stop = {};
  std::uint32_t arrival = kAbsent;
  std::uint32_t departure = kAbsent;
};

// The methods that return a reference let a test set further fields on the new record. Use it
// before adding another record of that kind, since growth may move the records.
struct ServiceFeed {
  k2::FeedTables feed;
  k5::DerivedData derived;
  ValidationConfig config;
  std::uint32_t next_line = 2;

  k2::TripRecord& trip(std::string id, const TripFields& fields = {}) {
    return quellard::testing::add_trip(feed, std::move(id), fields, feed.trips.size() + 2);
  }
  // The trip's stop_times rows, in stop_sequence order (1, 2, ...), lines counted through the whole file.
  void rows(const std::string& trip, const std::vector<Row>& rows_in_order) {
    k2::StopTimesIndex& st = feed.stop_times;
    // Taken before the rows are added, so the range is half open: a first trip with three rows
    // gets {0, 3}, a second with two rows {3, 5}.
    const auto start = static_cast<std::uint32_t>(st.rows.size());
    std::uint32_t seq = 1;
    for (const Row& row : rows_in_order) {
      k2::StopTimeRow r;
      if (!row.stop.empty()) r.stop_index = quellard::testing::stop_time_stop(st, row.stop);
      r.arrival_time = row.arrival;
      r.departure_time = row.departure;
      r.stop_sequence = seq++;
      st.rows.push_back(r);
      st.lines.push_back(next_line++);
    }
    // A second call for the same trip replaces its range; the earlier rows stay in the table but
    // no longer belong to the trip.
    st.trip_ranges[trip] = {start, static_cast<std::uint32_t>(st.rows.size())};
    st.row_count = st.rows.size();
  }
  // Rows at the given stops, each departing (and arriving) `step` minutes after the one before.
  void stops_at(const std::string& trip, std::uint32_t first_departure, std::initializer_list<std::string> stops,
                std::uint32_t step = 5) {
    std::vector<Row> list;
    std::uint32_t t = first_departure;
    for (const std::string& s : stops) {
      list.push_back({s, t, t});
      // `step` is in minutes and times are in seconds: from 28800 with a step of 5 the stops get
      // 28800, 29100 and 29400.
      t += step * 60;
    }
    rows(trip, list);
  }
  void runs(const std::string& service, const std::vector<std::uint32_t>& dates) {
    // Only the derived dates change, no calendar record is made. Repeated calls for one service
    // add to its dates, and an empty list still creates its entry.
    auto& set = derived.calendar_bitmap[service];
    set.insert(dates.begin(), dates.end());
  }
  k2::RouteRecord& route(std::string id, std::optional<std::uint32_t> type = std::nullopt,
                         std::optional<std::string> short_name = std::nullopt) {
    return quellard::testing::add_route(feed, std::move(id), {.short_name = std::move(short_name), .type = type},
                                        feed.routes.size() + 2);
  }
  k2::StopRecord& stop(std::string id, std::optional<std::uint32_t> location_type = std::nullopt,
                       std::string parent = "", std::optional<std::string> name = std::nullopt) {
    // The parent is written as a raw cell; without one the cell is present but empty.
    return quellard::testing::add_stop(
        feed, std::move(id),
        {.name = std::move(name), .location_type = location_type, .cells = {{"parent_station", std::move(parent)}}},
        feed.stops.size() + 2);
  }
  // A pathway, and its edges in the graph as K5 would add them.
  k2::PathwayRecord& pathway(std::string id, std::string from, std::string to, bool bidirectional = false) {
    k2::PathwayRecord p;
    p.pathway_id = std::move(id);
    p.from_stop_id = std::move(from);
    p.to_stop_id = std::move(to);
    p.is_bidirectional = bidirectional ? 1u : 0u;
    p.line = feed.pathways.size() + 2;
    feed.pathways.push_back(std::move(p));
    return feed.pathways.back();
  }
  void build_pathway_graph() {
    // Starting from an empty graph lets a test call this again after changing pathways without
    // doubling the edges.
    derived.pathway_graph.clear();
    for (std::size_t i = 0; i < feed.pathways.size(); ++i) {
      const k2::PathwayRecord& p = feed.pathways[i];
      if (p.from_stop_id.empty() || p.to_stop_id.empty()) continue;
      derived.pathway_graph[p.from_stop_id].push_back({p.to_stop_id, i});
      // The way back carries the same pathway index: a two-way pathway 0 from A to B gives A the
      // edge {B, 0} and B the edge {A, 0}.
      if (p.is_bidirectional == 1u) derived.pathway_graph[p.to_stop_id].push_back({p.from_stop_id, i});
    }
  }
  k2::TransferRecord& transfer(std::optional<std::string> from_trip, std::optional<std::string> to_trip,
                               std::optional<std::uint32_t> type) {
    k2::TransferRecord t;
    t.from_trip_id = std::move(from_trip);
    t.to_trip_id = std::move(to_trip);
    t.transfer_type = type;
    t.line = feed.transfers.size() + 2;
    feed.transfers.push_back(std::move(t));
    return feed.transfers.back();
  }
  k2::CalendarRecord& calendar(std::string service, std::array<std::uint32_t, 7> days,
                               std::optional<std::uint32_t> end_date = std::nullopt) {
    quellard::testing::CalendarFields f{.end = end_date};
    std::copy(days.begin(), days.end(), f.days.begin());
    return quellard::testing::add_calendar(feed, std::move(service), f, feed.calendar.size() + 2);
  }
  k6::K6Index index() const { return k6::build_k6_index(feed, k6::build_trip_shape_ids(feed)); }
};

// Only a missing value becomes "-"; a value that is present but empty stays empty.
inline std::string opt(std::optional<std::string_view> v) { return std::string(v.value_or("-")); }

// rule entity observed [expected]: one line per notice, the fields that tell findings apart.
inline std::vector<std::string> summaries(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) {
    std::string s = n.rule_id + " " + opt(n.entity_id) + " " + opt(n.observed_value);
    // A notice with observed value 5 and expected value 3 ends in "5 [3]"; without an expected
    // value the brackets are left out.
    if (n.expected_value) s += " [" + *n.expected_value + "]";
    out.push_back(s);
  }
  return out;
}

inline std::vector<std::string> rule_ids(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(n.rule_id);
  return out;
}

inline std::vector<Notice> with_rule(const std::vector<Notice>& notices, std::string_view rule) {
  std::vector<Notice> out;
  for (const Notice& n : notices) {
    if (n.rule_id == rule) out.push_back(n);
  }
  return out;
}

}  // namespace k6_service_testing
