// JPN_031: stops and platforms without zone_id on routes whose fares are zone-based, either through their own
// fare rules or through agency-wide zone rules that one of their stops' zones falls under.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include "core/entity_place.hpp"

#include "core/text.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

// One unreadable file among these ends the check, because rows that were not read would look like
// fares, trips or zones that do not exist.
constexpr std::string_view kInputs[] = {"fare_attributes.txt", "fare_rules.txt", "routes.txt", "trips.txt",
                                        "stop_times.txt",      "stops.txt",      "agency.txt"};

using OptView = std::optional<std::string_view>;

// An absent value stays absent instead of turning into empty text, so callers can still tell the
// two apart.
OptView view(const k2::OptString& s) { return s ? OptView(*s) : OptView(); }

// The fare a rule prices, when that fare has a usable price in a listed currency.
const k2::FareAttributeRecord* priced_fare(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                                           std::string_view fare_id) {
  // The graph gives the fare's position in feed.fare_attributes. The position is checked against
  // the table's size before it is used as an index.
  auto it = graph.fare_ids.find(fare_id);
  if (it == graph.fare_ids.end() || it->second >= feed.fare_attributes.size()) return nullptr;
  const k2::FareAttributeRecord& fare = feed.fare_attributes[it->second];
  // A price of 0 is usable. NaN, infinity and negative prices are not, and the caller then ignores
  // the whole rule.
  if (!fare.price || !std::isfinite(*fare.price) || *fare.price < 0) return nullptr;
  if (!k2::common::currency_minor_units(fare.currency_type)) return nullptr;
  return &fare;
}

// Every zone field the rule has names a zone of stops.txt, exactly as written.
bool zones_usable(const k2::FareRuleRecord& rule, const k3::EntityGraph& graph) {
  // A rule with no zone field passes, since there is nothing to refute; the caller then counts it
  // as flat. One bad field is enough to reject the rule, even if the others are good.
  for (const OptView* zone : {&rule.origin_id, &rule.destination_id, &rule.contains_id}) {
    if (!*zone) continue;
    // Comparing sizes detects padding: " A" has 2 characters but trims to 1, so it is refused even
    // if zone "A" exists. Blank zones are refused too, which keeps empty text out of the zone sets
    // built later.
    const std::string_view trimmed = trim_white_space(**zone);
    if (trimmed.empty() || trimmed.size() != (*zone)->size() || !graph.zone_ids.contains(**zone)) return false;
  }
  return true;
}

// An index past the intern table gives an empty id rather than a read out of bounds.
std::string_view stop_id_at(const k2::StopTimesIndex& index, std::uint32_t stop_index) {
  return stop_index < index.stop_intern.size() ? std::string_view(index.stop_intern[stop_index]) : std::string_view();
}

// Stops and platforms: location_type 0, or none with an empty location_type cell.
bool is_stop_or_platform(const k2::StopRecord& stop) {
  // When the parsed value is absent, the raw cell decides: an empty cell means a stop, while text
  // that did not become a number leaves the row out.
  if (stop.location_type) return *stop.location_type == 0;
  return get_trimmed_value(stop.row, "location_type").empty();
}

}  // namespace

// Works in three passes. Fare rules first sort routes into zoned and flat and collect the
// agency-wide zones; trips then pull further routes into the zoned set through those zones; last,
// the trips of the zoned routes are walked for stops without zone_id. The last pass needs the
// finished route set, so the order matters.
void check_jp_stop_zones(const k2::FeedTables& feed, const k3::EntityGraph& graph, const FileAvailability& availability,
                         FamilyNotices& family) {
  if (feed.gtfs_jp_profile == GtfsJpProfile::Auto) return;
  for (std::string_view input : kInputs) {
    if (!availability.readable(input)) return;
  }

  // A default exists only when agency.txt has exactly one row. With two agencies, a route or fare
  // without agency_id belongs to none of them.
  const OptView default_agency_id = feed.agency.size() == 1 ? view(feed.agency.front().agency_id) : OptView();
  auto route_at = [&](std::string_view route_id) -> const k2::RouteRecord* {
    auto it = graph.route_ids.find(route_id);
    return it == graph.route_ids.end() || it->second >= feed.routes.size() ? nullptr : &feed.routes[it->second];
  };
  auto agency_of = [&](const k2::RouteRecord& route) {
    return route.agency_id ? view(route.agency_id) : default_agency_id;
  };

  // A route may be in both sets. The last pass looks only at zone_fare_routes, so a route with one
  // flat and one zoned rule is still checked; the flat set merely keeps a route from being pulled
  // in by agency-wide zones.
  k3::IdSet zone_fare_routes, flat_fare_routes;
  IdMap<k3::IdSet> agency_fare_zones;
  for (const k2::FareRuleRecord& rule : feed.fare_rules) {
    const k2::FareAttributeRecord* fare = priced_fare(feed, graph, rule.fare_id);
    if (!fare || !zones_usable(rule, graph)) continue;
    const bool zoned = rule.origin_id || rule.destination_id || rule.contains_id;
    if (rule.route_id) {
      const k2::RouteRecord* route = route_at(*rule.route_id);
      if (!route) continue;
      // A fare that names an agency counts for the route only if that agency exists and is the
      // route's own, given or by default. A fare that names none is accepted as it is.
      if (fare->agency_id) {
        const OptView route_agency = agency_of(*route);
        if (!graph.agency_ids.contains(*fare->agency_id) || !route_agency || *route_agency != *fare->agency_id) {
          continue;
        }
      }
      (zoned ? zone_fare_routes : flat_fare_routes).insert(*rule.route_id);
    } else if (zoned) {
      // A zoned rule without route_id reaches every route of the fare's agency, so its zones are
      // gathered under that agency. A rule with neither route nor zones adds to no set.
      const OptView agency = fare->agency_id ? view(fare->agency_id) : default_agency_id;
      if (!agency || !graph.agency_ids.contains(*agency)) continue;
      k3::IdSet& zones = agency_fare_zones[*agency];
      for (const OptView* zone : {&rule.origin_id, &rule.destination_id, &rule.contains_id}) {
        if (*zone) zones.insert(**zone);
      }
    }
  }

  const k2::StopTimesIndex& st = feed.stop_times;
  auto stop_record = [&](std::string_view stop_id) -> const k2::StopRecord* {
    auto it = graph.stop_ids.find(stop_id);
    return it == graph.stop_ids.end() || it->second >= feed.stops.size() ? nullptr : &feed.stops[it->second];
  };
  auto trip_route_id = [&](const k2::TripRecord& trip) {
    return k2::interned_text(feed.trip_lookup.route_ids, trip.route_index);
  };

  // A trip listed again under the same route finds nothing its first record did not: its rows are walked once.
  using RouteTrip = std::pair<std::uint32_t, std::uint64_t>;
  // Asking also records the trip, so a second call for the same pair returns false. If trip T
  // stands in records 4 and 9 under one route, both give the key (route, 4) and the second is
  // skipped; under another route it is walked again. A trip unknown to the graph is always walked.
  auto first_walk = [&](boost::unordered_flat_set<RouteTrip>& walked, const k2::TripRecord& trip) {
    auto first = graph.trip_ids.find(trip.trip_id);
    return first == graph.trip_ids.end() || walked.insert(RouteTrip{trip.route_index, first->second}).second;
  };

  // Routes without zoned rules of their own become zone-based when a stop of theirs is in an agency-wide zone.
  if (!agency_fare_zones.empty()) {
    // This pass keeps its own set because it stops at a trip's first matching stop. Sharing the
    // set with the last pass would make that pass skip trips whose stops it has yet to examine.
    boost::unordered_flat_set<RouteTrip> walked;
    for (const k2::TripRecord& trip : feed.trips) {
      const std::string_view route_id = trip_route_id(trip);
      const k2::RouteRecord* route = route_at(route_id);
      // A route added to zone_fare_routes by an earlier trip is passed over here, so its other
      // trips cost no further walk.
      if (!route || flat_fare_routes.contains(route_id) || zone_fare_routes.contains(route_id)) continue;
      const OptView agency = agency_of(*route);
      if (!agency) continue;
      auto zones = agency_fare_zones.find(*agency);
      if (zones == agency_fare_zones.end() || zones->second.empty() || !first_walk(walked, trip)) continue;
      for (const k2::StopTimeRow& row : trip_rows(st, trip.trip_id)) {
        if (row.stop_index == k2::kNoStop) continue;
        const k2::StopRecord* stop = stop_record(stop_id_at(st, row.stop_index));
        // A stop without zone_id cannot match, as the collected zones are never blank.
        if (stop && zones->second.contains(get_trimmed_value(stop->row, "zone_id"))) {
          zone_fare_routes.insert(route_id);
          break;
        }
      }
    }
  }
  if (zone_fare_routes.empty()) return;

  // Being ordered, the map also fixes the order of the notices: by stop_id, whatever the order of
  // the trips.
  std::map<std::string_view, std::set<std::string_view>> missing_zone;  // stop_id to its 5 smallest route ids
  boost::unordered_flat_set<RouteTrip> walked;
  for (const k2::TripRecord& trip : feed.trips) {
    const std::string_view route_id = trip_route_id(trip);
    if (!zone_fare_routes.contains(route_id) || !first_walk(walked, trip)) continue;
    for (const k2::StopTimeRow& row : trip_rows(st, trip.trip_id)) {
      if (row.stop_index == k2::kNoStop) continue;
      const k2::StopRecord* stop = stop_record(stop_id_at(st, row.stop_index));
      if (!stop || !is_stop_or_platform(*stop) || !get_trimmed_value(stop->row, "zone_id").empty()) continue;
      std::set<std::string_view>& routes = missing_zone[stop->stop_id];
      routes.insert(route_id);
      // Trimming after each insert keeps the smallest ids: with A, B, C, D and F held, adding E
      // drops F. The outcome does not depend on trip order.
      if (routes.size() > 5) routes.erase(std::prev(routes.end()));
    }
  }

  for (const auto& [stop_id, routes] : missing_zone) {
    const k2::StopRecord* stop = stop_record(stop_id);
    const std::string route_list = fmt::format("{}", fmt::join(routes, ", "));
    Notice* n = raise_at(
        family.findings,
        {.type = EntityType::Stop,
         .id = stop_id,
         .file = "stops.txt",
         .line = stop ? std::optional<std::uint64_t>(stop->line) : std::nullopt},
        {.rule = "JPN_031", .field = "zone_id", .expected = "zone_id", .args = {{"example_route_ids", route_list}}});
    // The detail is set only when raise_at hands back a notice; the pointer can be null.
    if (n) n->set_detail("example_route_ids", route_list);
  }
}

}  // namespace quellard::k4::gtfs_jp
