// VAT_002 and VAT_007: busy stops and shared termini near other routes, without a transfer record.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/quality/vat_steps.hpp"

namespace quellard::k6::vat {

namespace {

// Copies the set's views into a list in byte order, so the notice texts built from it do not
// depend on the order in which the set is walked. The views still point at the set's texts.
std::vector<std::string_view> sorted_ids(const ViewSet& set) {
  std::vector<std::string_view> ids(set.begin(), set.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string join(const std::vector<std::string_view>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// A stop without an entry in stop_names is shown by its id, so a message has a name to print
// either way.
std::string_view stop_display_name(const Maps& maps, std::string_view stop_id) {
  auto it = maps.stop_names.find(stop_id);
  return it == maps.stop_names.end() ? stop_id : it->second;
}

}  // namespace

// Takes latitude and longitude from one source. If either parsed field is missing, both are read
// again through stop_coord_from_columns, so a pair never mixes a parsed value with a column value.
std::optional<LatLon> stop_coordinates(const k2::StopRecord& stop) {
  std::optional<double> lat = stop.stop_lat, lon = stop.stop_lon;
  if (!lat || !lon) {
    lat = stop_coord_from_columns(stop, "stop_lat");
    lon = stop_coord_from_columns(stop, "stop_lon");
  }
  // A NaN would break the latitude order and can never be near anything.
  if (!lat || !lon || std::isnan(*lat) || std::isnan(*lon)) return std::nullopt;
  return LatLon{*lat, *lon};
}

// Gathers what the two transfer checks look up: stops with a parent, stops ordered by latitude,
// coordinates by id, and stations. The steps depend on order, since coords is filled from the
// sorted list.
StopStructures build_stop_structures(const FeedTables& feed) {
  StopStructures out;
  for (const k2::StopRecord& stop : feed.stops) {
    const std::optional<std::string_view> parent = stop.row.get("parent_station");
    // A parent_station holding only white space counts as none.
    if (parent && !trim_white_space(*parent).empty()) out.parent_station_stops.insert(stop.stop_id);
  }
  for (const k2::StopRecord& stop : feed.stops) {
    if (auto c = stop_coordinates(stop)) out.stops_by_latitude.push_back({c->lat, c->lon, stop.stop_id});
  }
  // has_nearby_other_route searches this list by halving, so it must stay ascending. The stable
  // sort keeps feed order among stops of equal latitude.
  std::stable_sort(out.stops_by_latitude.begin(), out.stops_by_latitude.end(),
                   [](const LatitudeEntry& a, const LatitudeEntry& b) { return a.lat < b.lat; });
  // For a stop_id listed more than once the last entry in latitude order wins: rows at 41.0 and
  // 41.2 leave 41.2 in coords, while both stay in the list.
  for (const LatitudeEntry& e : out.stops_by_latitude) out.coords.insert_or_assign(e.stop_id, LatLon{e.lat, e.lon});
  for (const k2::StopRecord& stop : feed.stops) {
    if (stop.location_type && *stop.location_type == 1) out.station_stops.insert(stop.stop_id);
  }
  return out;
}

// Narrows the stops to a band of latitudes, then measures each distance and stops at the first
// neighbour served by a route outside own_routes. With own routes A and B, a neighbour serving
// only B does not count, while one serving B and C does. A stop without coordinates gives false.
bool has_nearby_other_route(const StopStructures& stops, const ValidationConfig& config,
                            const ViewMap<ViewSet>& stop_routes, std::string_view stop_id, const ViewSet& own_routes) {
  auto own = stops.coords.find(stop_id);
  if (own == stops.coords.end() || stops.stops_by_latitude.empty()) return false;
  const LatLon c = own->second;
  const double radius_km = config.max_transfer_distance_m / 1000.0;
  // The radius as degrees of latitude: a limit of 400 m is 0.4 km, or around 0.0036 degrees at
  // roughly 111 km per degree.
  const double window = radius_km / kKmPerDegree;
  const auto& list = stops.stops_by_latitude;
  auto it = std::partition_point(list.begin(), list.end(),
                                 [&](const LatitudeEntry& e) { return e.lat < c.lat - window; });
  // The list ascends, so the first latitude above the band ends the search. The band says nothing
  // about longitude, which is why the distance is still measured inside.
  for (; it != list.end() && !(it->lat > c.lat + window); ++it) {
    if (it->stop_id == stop_id) continue;
    if (haversine_km(c.lat, c.lon, it->lat, it->lon) > radius_km) continue;
    auto routes = stop_routes.find(it->stop_id);
    if (routes == stop_routes.end()) continue;
    for (std::string_view route : routes->second) {
      if (!own_routes.contains(route)) return true;
    }
  }
  return false;
}

// Tests the route count and the set lookups first, leaving the search for neighbours to the few
// stops that pass them.
void transfer_hubs(Context& ctx, const StopStructures& stops) {
  const Maps& maps = ctx.maps;
  for (const auto& [stop_id, routes] : maps.stop_routes) {
    if (routes.size() < 4) continue;
    if (maps.transfer_stops.contains(stop_id) || stops.station_stops.contains(stop_id) ||
        stops.parent_station_stops.contains(stop_id)) {
      continue;
    }
    if (!has_nearby_other_route(stops, ctx.config, maps.stop_routes, stop_id, routes)) continue;
    const std::vector<std::string_view> ids = sorted_ids(routes);
    std::vector<std::string_view> labels;
    // Labels keep the order of the sorted ids, so the names in the message line up with the
    // "routes" detail.
    for (std::string_view id : ids) labels.push_back(maps.label_of(id));
    const std::string id(stop_id);
    Notice n = make_k6_notice(
        ctx.counter, "VAT_002", EntityType::Stop, id, std::nullopt, "stops.txt", std::nullopt, "stop_id",
        fmt::format("{} routes", routes.size()), std::nullopt,
        fmt::format("'{}' (kod: '{}') durağından {} hat geçiyor ({}); transfers.txt'te aktarma tanımlı değil.",
                    stop_display_name(maps, stop_id), id, routes.size(), join(labels, ", ")),
        "transfers.txt'e bu durak için aktarma kayıtları ekleyin (transfer_type=2 ile bekleme süresi belirtin).");
    n.set_detail("routes", join(ids, ","));
    ctx.notices.push_back(std::move(n));
  }
}

// Collects the distinct routes that start or end at each stop, then reports the stops where at
// least three do so. Many trips of one route add it once.
void terminus_transfers(Context& ctx, const StopStructures& stops) {
  const Maps& maps = ctx.maps;
  ViewMap<ViewSet> termini;
  for (const auto& [trip_id, rows] : ctx.index.trip_rows) {
    auto route = maps.route_of_trip.find(trip_id);
    if (route == maps.route_of_trip.end() || rows.empty()) continue;
    if (auto first = ctx.stop_id_of(rows.front())) termini[*first].insert(route->second);
    if (rows.size() >= 2) {
      if (auto last = ctx.stop_id_of(rows.back())) termini[*last].insert(route->second);
    }
  }
  // Stands in for a terminus without an entry in stop_routes; against an empty set, a route at any
  // neighbour in range counts as another one.
  static const ViewSet kNoRoutes;
  for (const auto& [stop_id, routes] : termini) {
    if (routes.size() < 3 || maps.transfer_stops.contains(stop_id) || stops.parent_station_stops.contains(stop_id)) {
      continue;
    }
    auto own = maps.stop_routes.find(stop_id);
    // Compares with all routes recorded for the stop, not just those ending there, so a line that
    // merely passes through is not taken for another route nearby.
    if (!has_nearby_other_route(stops, ctx.config, maps.stop_routes, stop_id,
                                own == maps.stop_routes.end() ? kNoRoutes : own->second)) {
      continue;
    }
    const std::vector<std::string_view> ids = sorted_ids(routes);
    std::vector<std::string_view> labels;
    // The message names at most five routes, picked by id and then ordered by label. With seven
    // routes it gives the count 7 and five labels, while the "routes" detail lists all seven ids.
    for (std::size_t i = 0; i < std::min<std::size_t>(ids.size(), 5); ++i) labels.push_back(maps.label_of(ids[i]));
    std::sort(labels.begin(), labels.end());
    const std::string id(stop_id);
    Notice n = make_k6_notice(
        ctx.counter, "VAT_007", EntityType::Stop, id, std::nullopt, "stops.txt", std::nullopt, "stop_id",
        std::to_string(routes.size()), std::nullopt,
        fmt::format("'{}' (kod: '{}') {} hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. Hatlar: {}.",
                    stop_display_name(maps, stop_id), id, routes.size(), join(labels, ", ")),
        "transfers.txt'e bu terminus durağı için aktarma kaydı ekleyin.");
    n.set_detail("routes", join(ids, ","));
    ctx.notices.push_back(std::move(n));
  }
}

}  // namespace quellard::k6::vat
