// K4::routes: a route's agency, its trips, and continuous stopping on routes that run Flex trips.
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// 1 and an absent value are the two that do not count, which is why RTS_028 expects "1 or empty".
bool is_continuous(const std::optional<std::uint32_t>& v) { return v && (*v == 0 || *v == 2 || *v == 3); }

}  // namespace

// Runs three passes in turn: agencies, routes without trips, then continuous stopping. The early
// returns further down end only the last one, so a new check that does not concern Flex belongs
// above them.
void check_routes(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                  const IdSet& flex_window_trips) {
  constexpr std::string_view kFile = "routes.txt";
  for (const k2::RouteRecord& r : feed.routes) {
    // A route without an agency_id value is passed over here, not reported.
    if (r.route_id.empty() || !r.agency_id || graph.agency_ids.contains(*r.agency_id)) continue;
    // Asked only once a reference has failed to match. The break leaves this loop alone; the trip
    // and Flex checks still run.
    if (family.skips_for_unavailable("K4::routes::agency_reference", {"agency.txt:agency_id"})) break;
    raise_at(family.findings, {.type = EntityType::Route, .id = r.route_id, .file = kFile, .line = r.line},
             {.rule = "RTS_002", .field = "agency_id", .observed = *r.agency_id});
  }

  IdSet trip_routes;
  for (const k2::TripRecord& t : feed.trips) {
    trip_routes.insert(k2::interned_text(feed.trip_lookup.route_ids, t.route_index));
  }
  for (const k2::RouteRecord& r : feed.routes) {
    if (r.route_id.empty() || trip_routes.contains(r.route_id)) continue;
    // The message names the route by its short name, and by its id when the short name is absent
    // or empty.
    const std::string& name = r.route_short_name && !r.route_short_name->empty() ? *r.route_short_name : r.route_id;
    raise_at(family.findings, {.type = EntityType::Route, .id = r.route_id, .file = kFile, .line = r.line},
             {.rule = "RTS_012", .field = "route_id", .observed = r.route_id, .args = {{"route", name}}});
  }

  if (flex_window_trips.empty()) return;
  IdMap<std::string_view> first_flex_trip;  // route id to its first Flex trip in trips.txt order
  for (const k2::TripRecord& t : feed.trips) {
    if (flex_window_trips.contains(t.trip_id)) {
      // try_emplace leaves an existing entry alone, so a route's later Flex trips do not replace
      // the first.
      first_flex_trip.try_emplace(k2::interned_text(feed.trip_lookup.route_ids, t.route_index), t.trip_id);
    }
  }
  if (first_flex_trip.empty()) return;
  for (const k2::RouteRecord& r : feed.routes) {
    if (r.route_id.empty()) continue;
    auto flex = first_flex_trip.find(r.route_id);
    if (flex == first_flex_trip.end()) continue;
    std::string_view field;
    std::uint32_t value = 0;
    // Pickup wins when both fields are continuous: pickup 0 with drop-off 2 gives one finding, on
    // continuous_pickup with observed "0".
    if (is_continuous(r.continuous_pickup)) {
      field = "continuous_pickup";
      value = *r.continuous_pickup;
    } else if (is_continuous(r.continuous_drop_off)) {
      field = "continuous_drop_off";
      value = *r.continuous_drop_off;
    } else {
      continue;
    }
    raise_at(family.findings, {.type = EntityType::Route, .id = r.route_id, .file = kFile, .line = r.line},
             {.rule = "RTS_028",
              .field = field,
              .observed = [&] { return std::to_string(value); },
              .expected = "1 or empty",
              .args = {{"trip", flex->second}}});
  }
}

}  // namespace quellard::k4
