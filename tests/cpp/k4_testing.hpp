#pragma once
// Hand-built typed feeds for the K4 tests: records with their row maps, a stop_times index, and a run of the
// whole stage that keeps the feed and its graph alive together.
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/notice.hpp"
#include "core/file_availability.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k4_cross_ref/k4.hpp"
#include "k2_step_testing.hpp"
#include "stop_times_rows.hpp"
#include "typed_feed_builder.hpp"

namespace k4_testing {

using namespace quellard;

inline k2::common::RowMap row_of(std::vector<std::string> header, std::vector<std::string> cells) {
  return k2::common::build_row_map(header, cells);
}

// A stops.txt record whose row always has a parent_station cell (empty without a parent).
inline k2::StopRecord stop(std::string id, std::uint64_t line, std::optional<std::uint32_t> location_type = {},
                           std::string parent = "", quellard::testing::Cells extra = {}) {
  extra.insert(extra.begin(), {"parent_station", std::move(parent)});
  return quellard::testing::stop_record(std::move(id), {.location_type = location_type, .cells = std::move(extra)},
                                        line);
}

// One stop_times row of a hand-built index; `flex` is kept only when given.
struct StopTimeSpec {
  StopTimeSpec(std::string stop, std::uint32_t sequence, std::uint32_t row_line,
               std::optional<k2::StopTimeFlex> flex_fields = std::nullopt,
               float dist = std::numeric_limits<float>::quiet_NaN())
      : stop_id(std::move(stop)), stop_sequence(sequence), line(row_line), flex(std::move(flex_fields)),
        shape_dist_traveled(dist) {}
  std::string stop_id;
  std::uint32_t stop_sequence;
  std::uint32_t line;
  std::optional<k2::StopTimeFlex> flex;
  float shape_dist_traveled;
};

// Appends a trip's rows (already in stop_sequence order) and fills every member K4 reads.
inline void add_trip(k2::StopTimesIndex& st, const std::string& trip_id, const std::vector<StopTimeSpec>& rows) {
  const auto start = static_cast<std::uint32_t>(st.rows.size());
  const auto known = st.trip_ranges.find(trip_id);
  std::uint32_t first_line = known == st.trip_ranges.end() ? 0 : known->second.first_line;
  for (const StopTimeSpec& r : rows) {
    k2::StopTimeRow row;
    row.stop_index = quellard::testing::stop_time_stop(st, r.stop_id);
    row.stop_sequence = r.stop_sequence;
    quellard::testing::push_stop_time_row(st, row, static_cast<std::uint32_t>(r.line), r.shape_dist_traveled);
    if (!st.stop_first_line.contains(r.stop_id) || st.stop_first_line[r.stop_id] > r.line) {
      st.stop_first_line[r.stop_id] = r.line;
    }
    if (first_line == 0 || first_line > r.line) first_line = static_cast<std::uint32_t>(r.line);
    if (r.flex) st.flex_rows.emplace(r.line, std::make_unique<k2::StopTimeFlex>(*r.flex));
  }
  st.trip_ranges[trip_id] = {start, static_cast<std::uint32_t>(st.rows.size()), first_line};
  st.row_count = st.rows.size();
}

// A trip of trips.txt; route and service texts are interned into the feed's lookup.
inline k2::TripRecord& add_trips_row(k2::FeedTables& feed, std::string trip_id, std::uint64_t line,
                                     std::string route_id = "", std::string service_id = "",
                                     std::optional<std::string> shape_id = std::nullopt) {
  return quellard::testing::add_trip(feed, std::move(trip_id),
                                     {.route = route_id, .service = service_id, .shape = shape_id.value_or("")}, line);
}

// K3 and K4 over a feed, with every file available unless listed.
struct Run {
  k3::K3Output k3;
  k4::CrossRefResult k4;
};

inline Run run_k4(const k2::FeedTables& feed, std::vector<std::string> unavailable = {}, std::uint32_t today = 0,
                  std::set<std::string> flagged = {},
                  const std::function<void(k3::EntityGraph&)>& adjust_graph = nullptr) {
  Run r;
  r.k3 = k3::k3_entity_map(feed);
  if (adjust_graph) adjust_graph(r.k3.graph);
  const std::set<std::string> present;
  const FileAvailability availability{unavailable, &present};
  r.k4 = k4::k4_cross_ref(feed, r.k3.graph, today, availability, flagged);
  return r;
}

// The K4 notices of the given rules, in order.
inline std::vector<Notice> of_rules(const std::vector<Notice>& notices, std::initializer_list<std::string> rules) {
  std::vector<Notice> out;
  for (const Notice& n : notices) {
    for (const std::string& r : rules) {
      if (n.rule_id == r) out.push_back(n);
    }
  }
  return out;
}

}  // namespace k4_testing
