// The maps that the shape-and-stop analytics sub-steps share, and the small texts and lookups they all use.
#include <algorithm>
#include <cmath>

#include <boost/container_hash/hash.hpp>
#include <fmt/compile.h>
#include <fmt/format.h>

#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"

namespace quellard::k6::shapes_and_stops {

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The precisions the findings use, formats compiled: a flood's findings are worded past the cap too.
  switch (decimals) {
    case 0: return fmt::format(FMT_COMPILE("{:.0f}"), value);
    case 1: return fmt::format(FMT_COMPILE("{:.1f}"), value);
    case 2: return fmt::format(FMT_COMPILE("{:.2f}"), value);
    default: return fmt::format("{:.{}f}", value, decimals);
  }
}

std::string hh_mm(std::uint32_t seconds) { return hours_minutes_text(seconds); }

std::string hh_mm(const k2::HmsTime& time) { return fmt::format("{:02}:{:02}", time.hours, time.minutes); }

std::optional<std::string_view> run_route(const Inputs& in, std::uint32_t run) {
  const std::uint32_t record = in.index.run_record[run];
  if (record == K6Index::kNone) return std::nullopt;
  return trip_route(in.feed, in.feed.trips[record]).value_or(std::string_view());
}

std::string run_departure_text(const Inputs& in, std::uint32_t run) {
  const std::uint32_t seconds = K6Index::first_departure(in.index.trip_runs[run].second);
  return seconds == K6Index::kNoDeparture ? std::string() : " " + hh_mm(seconds);
}

std::string shape_form(std::string_view key, const ShapeRoutes& routes) {
  std::string form(key);
  if (routes.form.empty()) return form;
  // A rule code takes the routes as a form of its own ("SHP_023.route"), a form as a suffix ("SHP_014.start_route").
  if (key.find('.') == std::string_view::npos) return form.append(".").append(routes.form.substr(1));
  return form.append(routes.form);
}

ShapeRoutes shape_routes(const SharedMaps& maps, std::string_view shape_id) {
  auto it = maps.shape_route_labels.find(shape_id);
  if (it == maps.shape_route_labels.end() || it->second.empty()) return {};
  return {it->second.size() == 1 ? "_route" : "_routes", fmt::format("{}", fmt::join(it->second, ", "))};
}

std::optional<std::string_view> trip_shape(const FeedTables& feed, const k2::TripRecord& trip) {
  const auto& ids = feed.trip_lookup.shape_ids;
  if (trip.shape_index == 0 || trip.shape_index >= ids.size() || ids[trip.shape_index].empty()) return std::nullopt;
  return std::string_view(ids[trip.shape_index]);
}

std::optional<std::string_view> trip_route(const FeedTables& feed, const k2::TripRecord& trip) {
  const auto& ids = feed.trip_lookup.route_ids;
  if (trip.route_index >= ids.size()) return std::nullopt;
  return std::string_view(ids[trip.route_index]);
}

std::string_view stop_label(const k2::StopRecord& stop) {
  return stop.stop_name ? std::string_view(*stop.stop_name) : std::string_view(stop.stop_id);
}

std::string_view route_label(const k2::RouteRecord& route) {
  if (route.route_short_name && !route.route_short_name->empty()) return *route.route_short_name;
  return route.route_id;
}

std::string_view label_of_route(const SharedMaps& maps, std::string_view route_id) {
  auto it = maps.route_labels.find(route_id);
  return it == maps.route_labels.end() ? route_id : it->second;
}

std::optional<std::string_view> stop_parent(const k2::StopRecord& stop) {
  const std::optional<std::string_view> cell = stop.row.get("parent_station");
  if (!cell) return std::nullopt;
  const std::string_view parent = trim_white_space(*cell);
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<LatLon> stop_coordinates(const k2::StopRecord& stop) {
  if (stop.stop_lat && stop.stop_lon) return LatLon{*stop.stop_lat, *stop.stop_lon};
  const std::optional<double> lat = stop_coord_from_columns(stop, "stop_lat");
  const std::optional<double> lon = stop_coord_from_columns(stop, "stop_lon");
  if (!lat || !lon) return std::nullopt;
  return LatLon{*lat, *lon};
}

namespace {

// The maps of the routes and of the shapes their trips run on.
void build_route_and_shape_maps(const FeedTables& feed, SharedMaps& m) {
  for (const k2::RouteRecord& route : feed.routes) {
    if (route.route_type) m.route_types.insert_or_assign(route.route_id, *route.route_type);
  }
  m.route_labels.reserve(feed.routes.size());
  for (const k2::RouteRecord& route : feed.routes) m.route_labels.insert_or_assign(route.route_id, route_label(route));

  // The shapes are those of shapes.txt: only they are measured, and a flood of trips naming unknown shapes would
  // otherwise cost entries of every map below. Marked by their number in the trips' shape_id table.
  std::vector<std::uint8_t> listed_shape(feed.trip_lookup.shape_ids.size(), 0);
  {
    ViewSet shapes_file;
    shapes_file.reserve(feed.shape_ids.size());
    for (const k2::CompactString& text : feed.shape_ids) shapes_file.insert(std::string_view(text));
    for (std::size_t i = 0; i < listed_shape.size(); ++i) {
      listed_shape[i] = shapes_file.contains(std::string_view(feed.trip_lookup.shape_ids[i]));
    }
  }
  const auto shape_of = [&](const k2::TripRecord& trip) -> std::optional<std::string_view> {
    if (trip.shape_index >= listed_shape.size() || !listed_shape[trip.shape_index]) return std::nullopt;
    return trip_shape(feed, trip);
  };

  // One direction and one route per shape, or none as soon as two of its trips disagree. A trip like an earlier
  // one in shape, route and direction changes nothing, so each such triple of numbers is looked at once.
  boost::unordered_flat_set<std::pair<std::uint64_t, std::uint64_t>,
                            boost::hash<std::pair<std::uint64_t, std::uint64_t>>>
      triples_seen;
  for (const k2::TripRecord& trip : feed.trips) {
    const std::optional<std::string_view> shape = shape_of(trip);
    if (!shape) continue;
    const std::uint64_t direction = trip.direction_id ? std::uint64_t{*trip.direction_id} + 1 : 0;
    if (!triples_seen.emplace((std::uint64_t{trip.shape_index} << 32) | trip.route_index, direction).second) continue;
    const std::string_view route = trip_route(feed, trip).value_or(std::string_view());
    auto [dir, new_shape] = m.shape_directions.try_emplace(*shape, trip.direction_id);
    auto label = m.shape_route_label.try_emplace(*shape, route).first;
    if (new_shape) continue;
    if (!(dir->second && trip.direction_id && *dir->second == *trip.direction_id)) dir->second.reset();
    if (label->second && *label->second != route) label->second.reset();
  }
  for (auto& [shape, label] : m.shape_route_label) {
    if (label) label = label_of_route(m, *label);
  }

  ViewMap<ViewSet> labels_by_shape;
  // Many trips share a shape and a route: each pair of numbers is looked at once.
  boost::unordered_flat_set<std::uint64_t> pairs_seen;
  for (const k2::TripRecord& trip : feed.trips) {
    const std::optional<std::string_view> route = trip_route(feed, trip);
    const std::optional<std::string_view> shape = shape_of(trip);
    if (!route || route->empty() || !shape) continue;
    if (!pairs_seen.insert((std::uint64_t{trip.shape_index} << 32) | trip.route_index).second) continue;
    labels_by_shape[*shape].insert(label_of_route(m, *route));
  }
  m.shape_route_labels.reserve(labels_by_shape.size());
  for (const auto& [shape, set] : labels_by_shape) {
    std::vector<std::string_view> labels(set.begin(), set.end());
    std::sort(labels.begin(), labels.end());
    m.shape_route_labels.emplace(shape, std::move(labels));
  }
}

}  // namespace

SharedMaps build_shared_maps(const Inputs& in) {
  const FeedTables& feed = in.feed;
  SharedMaps m;
  build_route_and_shape_maps(feed, m);
  return m;
}

}  // namespace quellard::k6::shapes_and_stops
