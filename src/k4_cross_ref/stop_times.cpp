// K4::stop_times: the trips, stops and flexible-service locations that stop_times.txt names, and the sets the
// later families read instead of walking stop_times again.
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/worker_pool.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

constexpr std::string_view kFile = "stop_times.txt";

// An id without an entry gives no line, so the finding is still raised, just without a place in
// the file.
std::optional<std::uint64_t> line_of(const k2::TextMap<std::uint64_t>& first_lines, std::string_view id) {
  auto it = first_lines.find(id);
  return it == first_lines.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
}

// A first_line of 0 is treated as no line known, the same as a trip without a range.
std::optional<std::uint64_t> line_of(const k2::TextMap<k2::TripRange>& ranges, std::string_view trip_id) {
  auto it = ranges.find(trip_id);
  if (it == ranges.end() || it->second.first_line == 0) return std::nullopt;
  return it->second.first_line;
}

// Walks the rows in their stored order, so an unknown id is reported at the first row that names
// it and not again. Groups and GeoJSON locations are judged apart: one file being unavailable does
// not stop the check against the other.
void check_flex_locations(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                          const FileAvailability& availability, FamilyNotices& family,
                          std::vector<std::string>& skipped) {
  const k2::StopTimesIndex& st = feed.stop_times;
  if (st.flex_rows.empty()) return;
  const bool groups_unavailable = is_unavailable(availability, "location_groups.txt");
  const bool geojson_unavailable = is_unavailable(availability, "locations.geojson");
  IdSet reported_groups;
  IdSet reported_locations;
  for (std::size_t i = 0; i < st.rows.size(); ++i) {
    const std::uint32_t line = st.line(i);
    // flex_rows is keyed by line number, not by row index, hence the translation through st.line
    // first.
    auto entry = st.flex_rows.find(line);
    if (entry == st.flex_rows.end()) continue;
    const k2::StopTimeFlex& flex = *entry->second;
    // The skip is recorded from inside the loop, so it appears only when some row really has a
    // flex entry.
    if (groups_unavailable) {
      record_skipped(skipped, "K4::stop_times::location_group_cross_reference");
    } else if (flex.location_group_id && !flex.location_group_id->empty()) {
      const std::string& g = *flex.location_group_id;
      // insert(...).second is true only the first time, and the test before it keeps known ids out
      // of the set.
      if (!graph.location_group_ids.contains(g) && reported_groups.insert(g).second) {
        raise_at(family.findings, {.type = EntityType::Row, .id = g, .file = kFile, .line = line},
                 {.rule = "XFL_024", .field = "location_group_id", .observed = g});
      }
    }
    if (geojson_unavailable) {
      record_skipped(skipped, "K4::stop_times::geojson_location_cross_reference");
    } else if (flex.location_id && !flex.location_id->empty()) {
      const std::string& l = *flex.location_id;
      if (!graph.geojson_location_ids.contains(l) && reported_locations.insert(l).second) {
        raise_at(family.findings, {.type = EntityType::Row, .id = l, .file = kFile, .line = line},
                 {.rule = "XFL_025", .field = "location_id", .observed = l});
      }
    }
  }
}

}  // namespace

// The result does not stand alone: record_ranges points into the feed's trip_ranges, so the feed
// must outlive it and that map must not change meanwhile.
DerivedSets derive_stop_times_sets(const k2::FeedTables& feed) {
  const k2::StopTimesIndex& st = feed.stop_times;
  DerivedSets d{.trips_with_stop_times = StopTimesTrips(st.trip_ranges),
                .stops_in_stop_times = BorrowedIds(st.stop_id_set),
                .continuous_trips = BorrowedIds(st.continuous),
                .flex_window_trips = {},
                .record_ranges = std::vector<const k2::TripRange*>(feed.trips.size(), nullptr)};
  constexpr std::size_t kTripsPerPart = 4096;
  // The part count is rounded up: 10000 trips give (10000 + 4095) / 4096 = 3 parts, the last
  // covering 8192 to 9999. No trips give no parts.
  run_on_pool((feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < last; ++k) {
      // Each part writes only the slots of its own trips, so no lock is needed. A trip without
      // stop times keeps its nullptr, and records that repeat a trip id share one range.
      if (auto range = st.trip_ranges.find(std::string_view(feed.trips[k].trip_id)); range != st.trip_ranges.end())
        d.record_ranges[k] = &range->second;
    }
  });
  // Without flex rows no trip can qualify, which saves walking every row.
  if (!st.flex_rows.empty()) {
    for (const auto& [trip, range] : st.trip_ranges) {
      for (std::uint32_t i = range.start; i < range.end; ++i) {
        auto entry = st.flex_rows.find(st.line(i));
        if (entry == st.flex_rows.end()) continue;
        // Either end of the window is enough, and one such row settles the trip.
        if (entry->second->start_pickup_drop_off_window || entry->second->end_pickup_drop_off_window) {
          d.flex_window_trips.insert(trip);
          break;
        }
      }
    }
  }
  return d;
}

namespace {

// The ids of `ids`, in its order, that `known` lacks: looked up in parts on the pool, as most ids are known.
template <class Ids, class Known>
std::vector<std::string_view> unknown_ids(const Ids& ids, const Known& known) {
  // These are views, so the text behind `ids` must outlive the returned vector.
  std::vector<std::string_view> all;
  all.reserve(ids.size());
  for (const auto& id : ids) all.emplace_back(id);
  constexpr std::size_t kIdsPerPart = 4096;
  // One byte per id rather than vector<bool>, whose packed bits would make neighbouring parts
  // write to the same memory.
  std::vector<std::uint8_t> unknown(all.size(), 0);
  run_on_pool((all.size() + kIdsPerPart - 1) / kIdsPerPart, [&](std::size_t part) {
    const std::size_t end = std::min(all.size(), (part + 1) * kIdsPerPart);
    for (std::size_t k = part * kIdsPerPart; k < end; ++k) unknown[k] = !known.contains(all[k]);
  });
  std::vector<std::string_view> out;
  // Collected after the pool has finished, so the order follows `ids` and not the order in which
  // parts complete.
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (unknown[k]) out.push_back(all[k]);
  }
  return out;
}

}  // namespace

// Each of the three checks is skipped on its own: with trips.txt unavailable the stops and flex
// locations are still judged. An unknown trip or stop gives one finding at its first known line,
// however many rows name it.
void check_stop_times_references(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                                 const FileAvailability& availability, FamilyNotices& family,
                                 std::vector<std::string>& skipped) {
  const k2::StopTimesIndex& st = feed.stop_times;
  if (is_unavailable(availability, "trips.txt")) {
    record_skipped(skipped, "K4::stop_times::trip_cross_reference");
  } else {
    for (const std::string_view t : unknown_ids(st.trip_ids(), graph.trip_ids)) {
      const std::optional<std::uint64_t> line = line_of(st.trip_ranges, t);
      raise_at(family.findings, {.type = EntityType::Trip, .id = t, .file = kFile, .line = line},
               {.rule = "STM_001", .field = "trip_id", .observed = t});
    }
  }
  if (is_unavailable(availability, "stops.txt")) {
    record_skipped(skipped, "K4::stop_times::stop_cross_reference");
  } else {
    for (const std::string_view s : unknown_ids(st.stop_id_set, graph.stop_ids)) {
      const std::optional<std::uint64_t> line = line_of(st.stop_first_line, s);
      raise_at(family.findings, {.type = EntityType::Stop, .id = s, .file = kFile, .line = line},
               {.rule = "STM_002", .field = "stop_id", .observed = s});
    }
  }
  check_flex_locations(feed, graph, availability, family, skipped);
}

DerivedSets check_stop_times(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                             const FileAvailability& availability, FamilyNotices& family,
                             std::vector<std::string>& skipped) {
  // The sets are derived from the feed alone, so neither the findings raised here nor a skipped
  // check changes them.
  check_stop_times_references(feed, graph, availability, family, skipped);
  return derive_stop_times_sets(feed);
}

}  // namespace quellard::k4
