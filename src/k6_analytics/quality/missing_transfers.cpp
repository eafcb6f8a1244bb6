// VAT_002 and VAT_007: busy stops and shared termini near other routes, without a transfer record.
#include <algorithm>
#include <cmath>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/text.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/quality/network_checks.hpp"

namespace quellard::k6::network_checks {

namespace {

// Copies the views, not the text, into byte order, so what VAT_007 lists does not depend on the
// order in which the set is walked.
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

// Falls back to the stop_id when the index has no name, so a message has something to show.
std::string_view stop_display_name(const K6Index& index, std::string_view stop_id) {
  return index.stops.name(stop_id).value_or(stop_id);
}

}  // namespace

std::optional<LatLon> stop_coordinates(const k2::StopRecord& stop) {
  std::optional<double> lat = stop.stop_lat, lon = stop.stop_lon;
  // One missing typed value discards the other as well, so a pair never mixes a typed coordinate
  // with one read from the raw columns.
  if (!lat || !lon) {
    lat = stop_coord_from_columns(stop, "stop_lat");
    lon = stop_coord_from_columns(stop, "stop_lon");
  }
  // A NaN would break the latitude order and can never be near anything.
  if (!lat || !lon || std::isnan(*lat) || std::isnan(*lon)) return std::nullopt;
  return LatLon{*lat, *lon};
}

std::optional<LatLon> StopStructures::coords(std::string_view stop_id) const {
  const std::uint32_t n = table ? table->number(stop_id) : StopTable::kNone;
  // The range test comes first, so latitude_place is not read past its end whatever number the
  // table gives. A kNone stored there marks a stop without usable coordinates.
  if (n >= latitude_place.size() || latitude_place[n] == StopTable::kNone) return std::nullopt;
  const LatitudeEntry& e = stops_by_latitude[latitude_place[n]];
  return LatLon{e.lat, e.lon};
}

// The steps depend on each other: the list is filled, sorted, then numbered by place, and the grid
// comes last. The result keeps views of the feed's stop ids and a pointer to `table`, so both must
// outlive it.
StopStructures build_stop_structures(const FeedTables& feed, const StopTable& table, const ValidationConfig& config) {
  StopStructures out;
  for (const k2::StopRecord& stop : feed.stops) {
    const std::optional<std::string_view> parent = stop.row.get("parent_station");
    // A parent_station of white space alone counts as no parent.
    if (parent && !trim_white_space(*parent).empty()) out.parent_station_stops.insert(stop.stop_id);
  }
  for (const k2::StopRecord& stop : feed.stops) {
    if (auto c = stop_coordinates(stop)) out.stops_by_latitude.push_back({c->lat, c->lon, stop.stop_id});
  }
  // Places and grid cells hold positions in this list, so it must not be reordered or grow after
  // this sort without rebuilding both.
  std::stable_sort(out.stops_by_latitude.begin(), out.stops_by_latitude.end(),
                   [](const LatitudeEntry& a, const LatitudeEntry& b) { return a.lat < b.lat; });
  // A place by number rather than a map of the ids: the stop table already numbers them.
  out.table = &table;
  out.latitude_place.assign(table.size(), StopTable::kNone);
  for (std::uint32_t i = 0; i < out.stops_by_latitude.size(); ++i) {
    const std::uint32_t n = table.number(out.stops_by_latitude[i].stop_id);
    // A repeated stop_id overwrites its earlier place, so the northernmost entry wins, not the
    // last in the file: with entries at latitudes 10 and 12, coords gives the one at 12.
    if (n < out.latitude_place.size()) out.latitude_place[n] = i;
  }
  for (const k2::StopRecord& stop : feed.stops) {
    // In GTFS a location_type of 1 is a station. A stop without a type is not taken for one.
    if (stop.location_type && *stop.location_type == 1) out.station_stops.insert(stop.stop_id);
  }
  index_nearby_stops(out, config);
  return out;
}

namespace {

// Longitude folded into [0, 360); distances repeat with every turn of the longitude difference.
double folded_longitude(double lon) {
  // std::fmod keeps the sign of its input, so -10 stays -10 here and becomes 350 on the next line.
  double f = std::fmod(lon, 360.0);
  if (f < 0.0) f += 360.0;
  // Adding 360 to a tiny negative remainder can round to exactly 360, which lies outside the
  // range, so it is folded to 0.
  return f >= 360.0 ? 0.0 : f;
}

constexpr double kLongitudeLimit = 360.0;  // beyond it the folding is no longer exact enough to rely on

}  // namespace

void index_nearby_stops(StopStructures& stops, const ValidationConfig& config) {
  NearbyGrid& grid = stops.grid;
  // Leaving early after this reset keeps lat_step at 0, which visit_near_cells reads as no grid.
  grid = {};
  const double window = config.max_transfer_distance_m / 1000.0 / kKmPerDegree;
  if (!(window > 0.0) || stops.stops_by_latitude.empty()) return;
  grid.lat_step = window;
  // Rounding down gives a whole number of cells around the globe, so cell numbers can wrap, and
  // makes a cell at least as wide as the window. A window of 0.7 gives 514 cells of about 0.7004
  // degrees.
  grid.lon_cells = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(360.0 / window)));
  grid.lon_step = 360.0 / static_cast<double>(grid.lon_cells);
  for (std::uint32_t i = 0; i < stops.stops_by_latitude.size(); ++i) {
    const LatitudeEntry& e = stops.stops_by_latitude[i];
    // Written as negated comparisons so that a NaN would fail them too. Latitudes beyond 90
    // degrees also end up in `unplaced`, not just far longitudes.
    if (!(std::fabs(e.lon) <= kLongitudeLimit) || !(std::fabs(e.lat) <= 90.0)) {
      grid.unplaced.push_back(i);
      continue;
    }
    // Floor rather than a plain cast, which rounds toward zero: with a step of 0.5, latitude -0.3
    // belongs in row -1, not in row 0 beside 0.3.
    const auto y = static_cast<std::int64_t>(std::floor(e.lat / grid.lat_step));
    // The division can round up to lon_cells for a longitude just under 360; the cap keeps it in
    // the last cell.
    const auto x = std::min(grid.lon_cells - 1,
                            static_cast<std::int64_t>(std::floor(folded_longitude(e.lon) / grid.lon_step)));
    grid.cells[{y, x}].push_back(i);
  }
}

namespace {

// Calls `visit` with the position of every stop of the latitude band around `c` that may lie within `radius_km`
// of it, and returns true at the first visit that does; none when the grid cannot bound the longitudes there.
template <class F>
std::optional<bool> visit_near_cells(const StopStructures& stops, LatLon c, double radius_km, double window,
                                     F&& visit) {
  const NearbyGrid& grid = stops.grid;
  // An empty result tells the caller to walk the latitude band itself, unlike false, which means
  // the search was made and found nothing.
  if (grid.lat_step <= 0.0 || !(std::fabs(c.lon) <= kLongitudeLimit)) return std::nullopt;
  // Near the poles a short distance spans many degrees of longitude: walk the band there.
  const double edge = std::fabs(c.lat) + window;
  if (!(edge < 85.0)) return std::nullopt;
  // sin²(Δlon/2)·cos(lat0)·cos(lat) is at most the haversine term, which is at most sin²(radius/diameter) for a
  // stop within the radius; cos(lat) is smallest at the band's edge. Margins cover the rounding.
  const double cos_min = std::cos(edge * kDegToRad) * 0.999;
  const double cos_own = std::cos(c.lat * kDegToRad) * 0.999;
  const double s = std::sin(radius_km / kEarthDiameterKm) / std::sqrt(cos_own * cos_min) * 1.001;
  // At 0.5 the longitude difference would reach 2·asin(0.5), or 60 degrees. Beyond that, or for a
  // NaN, the caller walks the band.
  if (!(s < 0.5)) return std::nullopt;
  const double span = 2.0 * std::asin(s) / kDegToRad * 1.001 + 1e-9;
  const double lon0 = folded_longitude(c.lon);
  // Columns may run below 0 or past the last cell here and are wrapped in the loop. With a step of
  // 0.5, lon0 of 0.1 and span of 0.3, the range is -1 to 0.
  const auto x_from = static_cast<std::int64_t>(std::floor((lon0 - span) / grid.lon_step));
  const auto x_to = static_cast<std::int64_t>(std::floor((lon0 + span) / grid.lon_step));
  // A range as wide as the globe would wrap onto itself and visit a cell twice.
  if (x_to - x_from + 1 >= grid.lon_cells) return std::nullopt;
  const auto y_from = static_cast<std::int64_t>(std::floor((c.lat - window) / grid.lat_step));
  const auto y_to = static_cast<std::int64_t>(std::floor((c.lat + window) / grid.lat_step));
  for (std::int64_t y = y_from; y <= y_to; ++y) {
    for (std::int64_t x = x_from; x <= x_to; ++x) {
      // The remainder of a negative number is negative in C++, hence the second addition: with 720
      // cells, column -1 becomes 719.
      const std::int64_t wrapped = ((x % grid.lon_cells) + grid.lon_cells) % grid.lon_cells;
      auto it = grid.cells.find({y, wrapped});
      if (it == grid.cells.end()) continue;
      for (std::uint32_t i : it->second) {
        if (visit(i)) return true;
      }
    }
  }
  // No cell bounds these stops, so they are tested whichever cells were read.
  for (std::uint32_t i : grid.unplaced) {
    if (visit(i)) return true;
  }
  return false;
}

}  // namespace

bool has_nearby_other_route(const StopStructures& stops, const ValidationConfig& config,
                            const ViewMap<RouteList>& stop_routes, std::string_view stop_id,
                            const RouteList& own_routes) {
  const std::optional<LatLon> own = stops.coords(stop_id);
  if (!own || stops.stops_by_latitude.empty()) return false;
  const LatLon c = *own;
  const double radius_km = config.max_transfer_distance_m / 1000.0;
  const double window = radius_km / kKmPerDegree;
  const auto& list = stops.stops_by_latitude;
  // True when the stop at `e` is a nearby stop with a route of its own.
  auto other_route_at = [&](const LatitudeEntry& e) {
    // Compares ids, not positions, so a second record of the same stop is not its own neighbour.
    if (e.stop_id == stop_id) return false;
    // A stop exactly at the radius still counts as near.
    if (haversine_km(c.lat, c.lon, e.lat, e.lon) > radius_km) return false;
    auto routes = stop_routes.find(e.stop_id);
    if (routes == stop_routes.end()) return false;
    for (std::string_view route : routes->second) {
      // The search needs `own_routes` in byte order, as add_route keeps it. With an empty list,
      // any route at the neighbour counts as another one.
      if (!std::binary_search(own_routes.begin(), own_routes.end(), route)) return true;
    }
    return false;
  };
  const std::optional<bool> found = visit_near_cells(stops, c, radius_km, window, [&](std::uint32_t i) {
    const LatitudeEntry& e = list[i];
    // Cells reach beyond the latitude window, so its limits are tested again here; the walk below
    // applies the same ones.
    return !(e.lat < c.lat - window) && !(e.lat > c.lat + window) && other_route_at(e);
  });
  // Tests whether there is an answer, not whether it is true: a false result also ends the search.
  if (found) return *found;
  auto it = std::partition_point(list.begin(), list.end(),
                                 [&](const LatitudeEntry& e) { return e.lat < c.lat - window; });
  for (; it != list.end() && !(it->lat > c.lat + window); ++it) {
    if (other_route_at(*it)) return true;
  }
  return false;
}

void transfer_hubs(Context& ctx, const StopStructures& stops) {
  if (!can_run(ctx.availability, kTransferHubs)) return;
  const Maps& maps = ctx.maps;
  for (const auto& [stop_id, routes] : maps.stop_routes) {
    // The cheap tests come before the distance search, which is the costly step for a stop.
    if (routes.size() < 4) continue;
    if (maps.transfer_stops.contains(stop_id) || stops.station_stops.contains(stop_id) ||
        stops.parent_station_stops.contains(stop_id)) {
      continue;
    }
    if (!has_nearby_other_route(stops, ctx.config, maps.stop_routes, stop_id, routes)) continue;
    const std::vector<std::string_view>& ids = routes;
    const std::string id(stop_id);
    const auto listed = [&] {
      std::vector<std::string_view> labels;
      // Labels follow the order of the route ids, so the list may not look sorted by label.
      for (std::string_view route : ids) labels.push_back(maps.label_of(route));
      return join(labels, ", ");
    };
    const MessageArgs::Arg args[] = {{"stop_id", id}};
    const auto name = [&] { return std::string(stop_display_name(ctx.index, stop_id)); };
    const auto count = [&] { return std::to_string(routes.size()); };
    // Named: a LazyArg refers to its function, which must outlive it.
    const LazyArg lazy_args[] = {{"stop_name", name}, {"route_count", count}, {"routes", listed}};
    // A null result means there is no notice to attach the detail to.
    if (Notice* n = ctx.findings.add({.rule = "VAT_002",
                                      .entity_type = EntityType::Stop,
                                      .entity_id = id,
                                      .file = "stops.txt",
                                      .field = "stop_id",
                                      .observed = [&] { return fmt::format("{} routes", routes.size()); },
                                      .form = "VAT_002",
                                      .args = args,
                                      .lazy_args = lazy_args})) {
      n->set_detail("routes", join(ids, ","));
    }
  }
}

void terminus_transfers(Context& ctx, const StopStructures& stops) {
  if (!can_run(ctx.availability, kTerminusTransfers)) return;
  const Maps& maps = ctx.maps;
  // A trip ending where an earlier trip of its route ended adds nothing: each (stop, route) pair is taken once,
  // the route by the address of its text.
  ViewMap<ViewSet> termini;
  boost::unordered_flat_set<std::pair<std::uint32_t, const char*>, boost::hash<std::pair<std::uint32_t, const char*>>>
      seen;
  auto add = [&](const k2::StopTimeRow& row, std::string_view route) {
    // The pair is recorded before the stop id is looked up, so a row without a stop id is turned
    // away just once per route.
    if (!seen.emplace(row.stop_index, route.data()).second) return;
    if (auto stop = ctx.stop_id_of(row)) termini[*stop].insert(route);
  };
  const auto& runs = ctx.index.trip_runs;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const auto& rows = runs[k].second;
    const std::optional<std::string_view> route = ctx.route_of_run(k);
    if (!route || rows.empty()) continue;
    add(rows.front(), *route);
    // In a trip of one row the first and last rows are the same, so it is added once.
    if (rows.size() >= 2) add(rows.back(), *route);
  }
  static const RouteList kNoRoutes;
  for (const auto& [stop_id, routes] : termini) {
    // Unlike transfer_hubs, this rule does not skip stops in station_stops.
    if (routes.size() < 3 || maps.transfer_stops.contains(stop_id) || stops.parent_station_stops.contains(stop_id)) {
      continue;
    }
    auto own = maps.stop_routes.find(stop_id);
    // The comparison uses the routes of trips visiting the stop, not just those that start or end
    // there, so a route merely passing through is not taken for another one nearby.
    if (!has_nearby_other_route(stops, ctx.config, maps.stop_routes, stop_id,
                                own == maps.stop_routes.end() ? kNoRoutes : own->second)) {
      continue;
    }
    const std::vector<std::string_view> ids = sorted_ids(routes);
    const std::string id(stop_id);
    const auto count = [&] { return std::to_string(routes.size()); };
    const auto listed = [&] {
      std::vector<std::string_view> labels;
      // Takes the first five by route id and then sorts their labels. For seven routes the count
      // says 7 and the message lists five, while the detail below keeps all seven ids.
      for (std::size_t i = 0; i < std::min<std::size_t>(ids.size(), 5); ++i) labels.push_back(maps.label_of(ids[i]));
      std::sort(labels.begin(), labels.end());
      return join(labels, ", ");
    };
    const MessageArgs::Arg args[] = {{"stop_id", id}};
    const auto name = [&] { return std::string(stop_display_name(ctx.index, stop_id)); };
    const LazyArg lazy_args[] = {{"stop_name", name}, {"route_count", count}, {"routes", listed}};
    if (Notice* n = ctx.findings.add({.rule = "VAT_007",
                                      .entity_type = EntityType::Stop,
                                      .entity_id = id,
                                      .file = "stops.txt",
                                      .field = "stop_id",
                                      .observed = count,
                                      .form = "VAT_007",
                                      .args = args,
                                      .lazy_args = lazy_args})) {
      n->set_detail("routes", join(ids, ","));
    }
  }
}

}  // namespace quellard::k6::network_checks
