// Cross-file checks: references and completeness conditions that span many files. This file holds the order of the
// steps, the trips without enough stop times, identifiers shared by stops, locations.geojson and location groups, and
// networks defined twice.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/worker_pool.hpp"
#include "i18n/turkish_values.hpp"
#include "k4_cross_ref/cross_file.hpp"

namespace quellard::k4 {

namespace {

// Runs one group of cross-file checks per call: check_cross_file binds the feed, graph, findings
// and derived stop time sets in a CrossFileContext and picks the group by its step, so a full run
// takes one call for each step. The checks defined here share only that context. They raise
// findings in record order or sorted order, and only outside the worker pool, so thread timing
// does not change the result.
void check_trips_without_stop_times(CrossFileContext& c) {
  const k2::TripLookup& lookup = c.feed.trip_lookup;
  const std::vector<k2::TripRecord>& trips = c.feed.trips;
  // Which trips have no stop times and which have one row, looked up on the pool; the findings follow in order.
  enum : std::uint8_t { kWithoutStopTimes = 1, kOneStopTime = 2 };
  // Each trip has its own byte, so the parts can write neighbouring marks without a lock. Packed
  // bits, as in std::vector<bool>, would be a data race.
  std::vector<std::uint8_t> marks(trips.size(), 0);
  constexpr std::size_t kTripsPerPart = 16384;
  // The division rounds up: 40000 trips give 56383 / 16384 = 3 parts, the last covering positions
  // 32768 to 39999. No trips give no parts.
  run_on_pool((trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(trips.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < last; ++k) {
      // The mark stays 0, so a trip without an id gets neither finding.
      if (trips[k].trip_id.empty()) continue;
      // The lookup goes by record position, so k must be the index in feed.trips. A null range
      // means no stop times; the end is exclusive, so start 7 and end 8 is a single row.
      const k2::TripRange* range = c.stop_times_sets.range_of_record(k);
      if (!range) marks[k] |= kWithoutStopTimes;
      if (range && range->end - range->start == 1) marks[k] |= kOneStopTime;
    }
  });
  // Two separate passes put every XFL_002 finding before the first STM_033, each group in record
  // order.
  for (std::size_t k = 0; k < trips.size(); ++k) {
    if (!(marks[k] & kWithoutStopTimes)) continue;
    const k2::TripRecord& t = trips[k];
    const std::string_view headsign = k2::interned_text(lookup.trip_headsigns, t.headsign_index);
    raise_at(c.family.findings, {.type = EntityType::Trip, .id = t.trip_id, .file = "trips.txt", .line = t.line},
             {.rule = headsign.empty() ? "XFL_002" : "XFL_002.headsign",
              .field = "trip_id",
              .observed = t.trip_id,
              .args = {{"route", k2::interned_text(lookup.route_ids, t.route_index)}, {"headsign", headsign}}});
  }
  for (std::size_t k = 0; k < trips.size(); ++k) {
    if (!(marks[k] & kOneStopTime)) continue;
    const k2::TripRecord& t = trips[k];
    raise_at(c.family.findings, {.type = EntityType::Trip, .id = t.trip_id, .file = "trips.txt", .line = t.line},
             {.rule = "STM_033", .field = "trip_id", .observed = "1", .expected = "≥ 2"});
  }
}

void check_shared_namespace(CrossFileContext& c) {
  IdSet stop_ids;
  for (const k2::StopRecord& s : c.feed.stops) {
    if (!s.stop_id.empty()) stop_ids.insert(s.stop_id);
  }
  // A std::set<std::string> with the default comparison cannot be searched by string_view, which
  // is why the id is copied into a string below.
  const std::set<std::string>& geojson_ids = c.graph.geojson_location_ids;
  // The pairs hold views into the feed and the graph, not copies, so both must stay unchanged
  // until the findings are raised.
  std::vector<std::pair<std::string_view, std::string_view>> conflicts;
  for (const k2::LocationGroupRecord& g : c.feed.location_groups) {
    const std::string_view id = g.location_group_id;
    if (id.empty()) continue;
    // A stop match hides the geojson match for the group. An id present in all three places still
    // gives two conflicts: group with stop here, and stop with geojson in the loop below.
    if (stop_ids.contains(id)) {
      conflicts.emplace_back(id, "stops.stop_id");
    } else if (geojson_ids.contains(std::string(id))) {
      conflicts.emplace_back(id, "locations.geojson id");
    }
  }
  if (!stop_ids.empty()) {
    for (const std::string& id : geojson_ids) {
      if (stop_ids.contains(std::string_view(id))) {
        conflicts.emplace_back(id, i18n::turkish::kStopIdAlsoGeojsonId);
      }
    }
  }
  // std::unique removes only neighbours, so sorting must come first. A group id listed twice then
  // gives one conflict per source.
  std::sort(conflicts.begin(), conflicts.end());
  conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());
  constexpr std::string_view kFile = "location_groups.txt";
  // The source texts also act as keys here. The last form takes whatever the first two do not
  // match, so a changed text above must be changed here too.
  for (const auto& [id, source] : conflicts) {
    // The message names the source, and de-duplication keeps one finding per source by it.
    const std::string_view form = source == "stops.stop_id"          ? "XFL_031.stop"
                                  : source == "locations.geojson id" ? "XFL_031.geojson"
                                                                     : "XFL_031.stop_geojson";
    // The rule keys its findings by their message too, so the cap counts this one by its message.
    raise_at(c.family.findings, {.type = EntityType::Row, .id = id, .file = kFile},
             {.rule = form, .field = "location_group_id", .observed = id});
  }
}

// One route with a network_id is enough, and the feed gets a single finding however many routes
// have one.
void check_double_network_definition(CrossFileContext& c) {
  if (!c.feed.has_route_networks && !c.feed.has_networks) return;
  const bool named = std::any_of(c.feed.routes.begin(), c.feed.routes.end(),
                                 [](const k2::RouteRecord& r) { return r.network_id && !r.network_id->empty(); });
  if (!named) return;
  // When both flags are set, route_networks.txt is the file named.
  const std::string_view file = c.feed.has_route_networks ? "route_networks.txt" : "networks.txt";
  raise_at(c.family.findings, {.type = EntityType::Feed, .file = "routes.txt"},
           {.rule = "XFL_019", .field = "network_id", .args = {{"network_file", file}}});
}

}  // namespace

void check_cross_file(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                      const DerivedSets& stop_times_sets, XflSteps steps) {
  // The values are matched by position, so they must keep the order that CrossFileContext expects.
  CrossFileContext c{feed, graph, family, stop_times_sets.trips_with_stop_times, stop_times_sets};
  // The order of calls within a step is the order in which their findings are raised. There is no
  // default case, so a compiler can warn when a new step is not handled.
  switch (steps) {
    case XflSteps::TripsWithoutStopTimes: check_trips_without_stop_times(c); break;
    case XflSteps::Leading:
      check_pathway_endpoints_exist(c);
      check_empty_optional_ids(c);
      check_pathway_endpoint_kinds(c);
      check_unserved_entities(c);
      break;
    case XflSteps::SharedShapes: check_shapes_in_both_directions(c); break;
    case XflSteps::Trailing:
      check_unmatched_translation_values(c);
      check_translation_and_attribution_refs(c);
      check_shared_namespace(c);
      check_double_network_definition(c);
      break;
  }
}

}  // namespace quellard::k4
