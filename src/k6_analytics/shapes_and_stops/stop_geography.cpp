// Where stops and shapes lie: critical shape jumps (GEO_007), stops far from their shapes (GEO_009), stop clusters
// and coordinate coverage (GEO_012, GEO_013), unused stops (STP_020) and the station hierarchy (STP_029, STP_030).
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"
#include "k6_analytics/entity_place.hpp"
#include "core/worker_pool.hpp"

namespace quellard::k6::shapes_and_stops {

namespace {

bool is_stop_or_platform(const k2::StopRecord& stop) { return !stop.location_type || *stop.location_type == 0; }

bool is_real_time(std::uint32_t t) { return t < k2::common::kTimeUnparsable; }

bool sets_share(const LookupSet& a, const LookupSet& b) {
  const LookupSet& small = a.size() <= b.size() ? a : b;
  const LookupSet& large = a.size() <= b.size() ? b : a;
  return std::any_of(small.begin(), small.end(), [&](std::string_view v) { return large.contains(v); });
}

// Earliest departure, to the minute, of the shape's trips from each of their stops: a trip counts only its first
// row at a stop, and not at all for that stop when that row has no time.
ViewMap<std::uint32_t> earliest_departures_by_stop(const Task& t, std::span<const std::string_view> trip_ids) {
  ViewMap<std::uint32_t> earliest;
  ViewSet seen;
  // A trip id that trips.txt lists again has the same rows: they are read once.
  ViewSet walked;
  for (std::string_view trip_id : trip_ids) {
    if (!walked.insert(trip_id).second) continue;
    const std::optional<K6Index::Run> rows = t.in.index.rows_of_trip(trip_id);
    if (!rows) continue;
    seen.clear();
    for (const k2::StopTimeRow& row : *rows) {
      const std::string_view stop_id = row_stop_id(t.in.feed.stop_times, row);
      if (!seen.insert(stop_id).second) continue;
      if (!is_real_time(row.departure_time)) continue;
      const std::uint32_t minute = row.departure_time - row.departure_time % 60;
      auto [it, fresh] = earliest.try_emplace(stop_id, minute);
      if (!fresh && minute < it->second) it->second = minute;
    }
  }
  return earliest;
}

}  // namespace

void check_critical_shape_jumps(Task& t) {
  for (const auto& [shape_id, geometry] : t.in.derived.shape_geometry) {
    const bool rail = t.in.rail_shape_ids.contains(shape_id);
    const double limit = 3.0 * (rail ? t.in.config.max_shape_jump_km_rail : t.in.config.max_shape_jump_km);
    const std::span<const double> segments = geometry.segment_lengths_km();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (!(segments[i] > limit)) continue;
      const auto from = [&] { return std::to_string(i); };
      const auto to = [&] { return std::to_string(i + 1); };
      const auto length = [&] { return fixed(segments[i], 2); };
      raise_at(t.findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
               {.rule = "GEO_007",
                .field = "shape_pt_lat|shape_pt_lon",
                .observed = [&] { return fmt::format("{} km (segment {}→{})", length(), from(), to()); },
                .expected = [&] { return fmt::format("≤ {} km", fixed(limit, 0)); },
                .lazy_args = {{"from", from}, {"to", to}, {"length_km", length}}});
    }
  }
}

StopShapePrep prepare_stops_far_from_shapes(const Inputs& in) {
  StopShapePrep prep;
  const FeedTables& feed = in.feed;
  // Only a shape with points is measured against: a trip naming another has nothing to say here, and a flood of
  // trips naming unknown shapes would otherwise cost a set and a list each.
  const auto measured = [&](std::string_view shape_id) {
    auto found = in.shapes.find(shape_id);
    return found != in.shapes.end() && !found->second.points.empty();
  };
  for (const k2::TripRecord& trip : feed.trips) {
    const auto shape = trip_shape(feed, trip);
    if (!shape || !measured(*shape)) continue;
    prep.shape_route_ids[*shape].insert(trip_route(feed, trip).value_or(std::string_view()));
    prep.shape_trip_ids[*shape].push_back(trip.trip_id);
  }
  return prep;
}

namespace {

// The stop's distance to the shape and the limit that applies, as next_shape_distance measures them; a stop
// inside the shape's widened box is measured against the nearby segments only.
std::optional<ShapeDistance> measure_stop(const Task& t, std::string_view shape_id, double lat, double lon, double kx) {
  auto found = t.in.shapes.find(shape_id);
  if (found == t.in.shapes.end() || found->second.points.empty()) return std::nullopt;
  const ShapeLine& line = found->second;
  const double limit_m = t.in.rail_shape_ids.contains(shape_id) ? t.in.config.stop_far_from_shape_m_rail
                                                                : t.in.config.stop_far_from_shape_m;
  const double limit = limit_m / 1000.0;
  const double near_sq = limit * limit * 0.98;
  auto along_line = [&] {
    return ShapeDistance{shape_id, distance_to_shape_km(line.points, line.grid, lat, lon, kx, near_sq), limit};
  };
  const BoundingBox& box = line.box;
  if (box.min_lat > box.max_lat || box.min_lon > box.max_lon) {
    throw InvariantError("bounding box of shape '" + std::string(shape_id) + "' is inverted");
  }
  const bool outside = lat < box.min_lat - limit / kKmPerDegree || lat > box.max_lat + limit / kKmPerDegree ||
                       lon < box.min_lon - limit / kx || lon > box.max_lon + limit / kx;
  if (!outside) return along_line();
  // Beyond the limit for certain; the distance written is the line's. The box's is a floor the line's passes
  // everywhere but in the rounding of the two frames, so the verdict stays the box's.
  const double to_box = haversine_km(lat, lon, std::clamp(lat, box.min_lat, box.max_lat),
                                     std::clamp(lon, box.min_lon, box.max_lon));
  ShapeDistance d = along_line();
  d.distance_km = std::fmax(d.distance_km, to_box);
  return d;
}

// The forms of GEO_009 by what the stop is measured from (the shape alone, a route, its outbound or inbound
// direction), without and with an example departure.
constexpr std::string_view kFarFromShapeForms[4][2] = {{"GEO_009.shape", "GEO_009.shape_example"},
                                                       {"GEO_009.route", "GEO_009.route_example"},
                                                       {"GEO_009.route_outbound", "GEO_009.route_outbound_example"},
                                                       {"GEO_009.route_inbound", "GEO_009.route_inbound_example"}};

// The earliest departure, to the minute, of the shape's trips from the stop; the shape's departures are looked up
// the first time one of its stops is reported.
std::optional<std::uint32_t> example_departure(const Task& t, const StopShapePrep& prep, std::string_view shape_id,
                                               std::string_view stop_id,
                                               ViewMap<ViewMap<std::uint32_t>>& departures_of_shape) {
  auto cached = departures_of_shape.find(shape_id);
  if (cached == departures_of_shape.end()) {
    auto trips = prep.shape_trip_ids.find(shape_id);
    ViewMap<std::uint32_t> earliest;
    if (trips != prep.shape_trip_ids.end()) earliest = earliest_departures_by_stop(t, trips->second);
    cached = departures_of_shape.emplace(shape_id, std::move(earliest)).first;
  }
  auto dep = cached->second.find(stop_id);
  if (dep == cached->second.end()) return std::nullopt;
  return dep->second;
}

// Judges one stop by the distances to its shapes: the far ones, unless they share a route with a near one.
void judge_stop_far_from_shapes(Task& t, const StopShapePrep& prep, std::string_view stop_id,
                                const std::vector<ShapeDistance>& candidates, LookupSet& near_routes,
                                ViewMap<ViewMap<std::uint32_t>>& departures_of_shape) {
  // A far shape is exempt when it shares a route with a shape the stop is near: the routes of the near ones are
  // gathered once, so that a stop of many far shapes costs a look-up per shape, not per pair.
  near_routes.clear();
  for (const ShapeDistance& b : candidates) {
    if (!(b.distance_km <= b.limit_km)) continue;
    auto b_routes = prep.shape_route_ids.find(b.shape_id);
    if (b_routes != prep.shape_route_ids.end()) near_routes.insert(b_routes->second.begin(), b_routes->second.end());
  }
  for (const ShapeDistance& a : candidates) {
    if (a.distance_km <= a.limit_km) continue;
    if (!near_routes.empty()) {
      auto a_routes = prep.shape_route_ids.find(a.shape_id);
      if (a_routes != prep.shape_route_ids.end() && sets_share(a_routes->second, near_routes)) continue;
    }
    std::size_t measured_from = 0;  // a row of kFarFromShapeForms
    std::string_view route_label;
    auto route = t.maps.shape_route_label.find(a.shape_id);
    if (route != t.maps.shape_route_label.end() && route->second) {
      route_label = *route->second;
      measured_from = 1;
      auto dir = t.maps.shape_directions.find(a.shape_id);
      if (dir != t.maps.shape_directions.end() && dir->second) measured_from = *dir->second == 0 ? 2 : 3;
    }
    const std::optional<std::uint32_t> example = example_departure(t, prep, a.shape_id, stop_id, departures_of_shape);
    const auto dist_m = [&] { return fixed(a.distance_km * 1000.0, 1); };
    const auto limit_m = [&] { return fixed(a.limit_km * 1000.0, 0); };
    Notice* n = raise_at(
        t.findings,
        {.type = EntityType::Stop, .id = stop_id, .file = "stops.txt", .line = t.in.index.stops.line(stop_id)},
        {.rule = kFarFromShapeForms[measured_from][example ? 1 : 0],
         .field = "stop_lat|stop_lon",
         .observed = [&] { return fmt::format("{}m (shape '{}')", dist_m(), a.shape_id); },
         .expected = [&] { return fmt::format("≤ {}m", limit_m()); },
         .args = {{"stop_id", stop_id}, {"route", route_label}, {"shape", a.shape_id}},
         .lazy_args = {{"stop_name", [&] { return t.in.index.stops.name(stop_id).value_or(stop_id); }},
                       {"distance_m", dist_m},
                       {"departure", [&] { return example ? hh_mm(*example) : std::string(); }},
                       {"limit_m", limit_m}}});
    if (!n) continue;
    if (example) n->set_detail("example_dep", hh_mm(*example));
    n->set_detail("shape_id", std::string(a.shape_id));
  }
}

}  // namespace

void check_stops_far_from_shapes(Task& t, const StopShapePrep& prep) {
  // Computed for a shape the first time one of its stops is reported.
  ViewMap<ViewMap<std::uint32_t>> departures_of_shape;
  LookupSet near_routes;
  // The stops are measured against their shapes side by side, a block at a time, and judged one after another in
  // the map's order: the measures are most of the work, the findings must come in that order.
  using StopShapes = ViewMap<std::vector<std::string_view>>::value_type;
  std::vector<const StopShapes*> stops;
  stops.reserve(t.in.index.stop_shape_ids.size());
  for (const StopShapes& entry : t.in.index.stop_shape_ids) stops.push_back(&entry);
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kStopsPerPart = 128;
  std::vector<std::vector<ShapeDistance>> measured(std::min(kBlock, stops.size()));
  std::vector<char> located(measured.size());
  const Task& task = t;
  for (std::size_t from = 0; from < stops.size(); from += kBlock) {
    const std::size_t count = std::min(kBlock, stops.size() - from);
    run_on_pool((count + kStopsPerPart - 1) / kStopsPerPart, [&](std::size_t part) {
      for (std::size_t i = part * kStopsPerPart; i < std::min(count, (part + 1) * kStopsPerPart); ++i) {
        const auto& [stop_id, shape_ids] = *stops[from + i];
        measured[i].clear();
        const std::optional<LatLon> coords = task.in.index.stops.coords(stop_id);
        located[i] = coords.has_value();
        if (!located[i]) continue;
        const double lat = coords->lat;
        const double lon = coords->lon;
        const double kx = flat_frame_kx(lat);
        for (std::string_view shape_id : shape_ids) {
          if (const std::optional<ShapeDistance> d = measure_stop(task, shape_id, lat, lon, kx)) {
            measured[i].push_back(*d);
          }
        }
      }
    });
    for (std::size_t i = 0; i < count; ++i) {
      if (located[i])
        judge_stop_far_from_shapes(t, prep, stops[from + i]->first, measured[i], near_routes, departures_of_shape);
    }
  }
}

void check_stop_clusters(Task& t) {
  const std::vector<k2::StopRecord>& stops = t.in.feed.stops;
  const double limit_km = t.in.config.stop_too_close_m / 1000.0;
  const std::string limit_m = fixed(t.in.config.stop_too_close_m, 0);
  for (const auto& [cell, list] : t.in.derived.spatial_index) {
    if (list.size() < 3) continue;
    for (std::size_t pos : list) {
      if (pos >= stops.size()) throw InvariantError("spatial index names a stop beyond stops.txt");
    }
    auto has_coords = [&](std::size_t pos) { return stops[pos].stop_lat && stops[pos].stop_lon; };
    auto anchor_it = std::find_if(list.begin(), list.end(), [&](std::size_t pos) {
      const k2::StopRecord& s = stops[pos];
      return has_coords(pos) && is_stop_or_platform(s) &&
             !(std::fabs(*s.stop_lat) < 0.1 && std::fabs(*s.stop_lon) < 0.1);
    });
    if (anchor_it == list.end()) continue;
    const k2::StopRecord& anchor = stops[*anchor_it];
    const std::optional<std::string_view> anchor_parent = stop_parent(anchor);
    std::size_t close = 0;
    for (std::size_t pos : list) {
      if (pos == *anchor_it || !has_coords(pos)) continue;
      const k2::StopRecord& q = stops[pos];
      if (!is_stop_or_platform(q)) continue;
      const std::optional<std::string_view> q_parent = stop_parent(q);
      if (q_parent && *q_parent == anchor.stop_id) continue;
      if (anchor_parent && *anchor_parent == q.stop_id) continue;
      if (anchor_parent && q_parent && *anchor_parent == *q_parent) continue;
      if (haversine_km(*anchor.stop_lat, *anchor.stop_lon, *q.stop_lat, *q.stop_lon) < limit_km) ++close;
    }
    if (close < 2) continue;
    const std::size_t n = close + 1;
    raise_at(t.findings, at_stop(anchor),
             {.rule = "GEO_012",
              .field = "stop_lat|stop_lon",
              .observed = std::to_string(n),
              .args = {{"stop_name", stop_label(anchor)}, {"distance_m", limit_m}}});
  }
}

void report_coordinate_coverage(Task& t) {
  const auto& stops = t.in.feed.stops;
  const auto count = std::count_if(stops.begin(), stops.end(),
                                   [](const k2::StopRecord& s) { return s.stop_lat.has_value(); });
  if (count == 0) return;
  raise_at(t.findings, {.file = "stops.txt"}, {.rule = "GEO_013", .observed = std::to_string(count)});
}

void check_unused_stops(Task& t) {
  if (!can_run(t.in.availability, kUnusedStops)) return;
  const FeedTables& feed = t.in.feed;
  ViewSet used;
  used.reserve(feed.stop_times.stop_id_set.size());
  for (const std::string& id : feed.stop_times.stop_id_set) used.insert(id);
  for (const k2::LocationGroupStopRecord& r : feed.location_group_stops) {
    if (!r.stop_id.empty()) used.insert(r.stop_id);
  }
  for (const k2::StopRecord& stop : feed.stops) {
    if (stop.stop_id.empty() || !is_stop_or_platform(stop) || used.contains(stop.stop_id)) continue;
    raise_at(t.findings, at_stop(stop), {.rule = "STP_020", .args = {{"stop_name", stop_label(stop)}}});
  }
}

void check_stops_far_from_parent(Task& t) {
  const double threshold = t.in.config.stop_far_from_parent_m;
  for (const k2::StopRecord& stop : t.in.feed.stops) {
    if (!is_stop_or_platform(stop)) continue;
    const std::optional<std::string_view> parent = stop_parent(stop);
    if (!parent) continue;
    const std::optional<LatLon> own = stop_coordinates(stop);
    if (!own) continue;
    const std::optional<LatLon> parent_coords = t.in.index.stops.coords(*parent);
    if (!parent_coords) continue;
    const double d = haversine_km(own->lat, own->lon, parent_coords->lat, parent_coords->lon) * 1000.0;
    if (!(d > threshold)) continue;
    const std::string distance = fixed(d, 0);
    const std::string limit = fixed(threshold, 0);
    if (Notice* n = raise_at(t.findings, at_stop(stop),
                             {.rule = "STP_029",
                              .field = "parent_station",
                              .observed = distance + "m",
                              .expected = fmt::format("≤ {}m", limit),
                              .args = {{"stop_name", stop_label(stop)},
                                       {"parent", *parent},
                                       {"distance_m", distance},
                                       {"limit_m", limit}}})) {
      n->set_detail("parent_id", std::string(*parent));
    }
  }
}

void check_childless_stations(Task& t) {
  const std::vector<k2::StopRecord>& stops = t.in.feed.stops;
  ViewSet referenced;
  for (const k2::StopRecord& stop : stops) {
    if (!is_stop_or_platform(stop)) continue;
    if (const auto parent = stop_parent(stop)) referenced.insert(*parent);
  }
  for (const k2::StopRecord& stop : stops) {
    if (!stop.location_type || *stop.location_type != 1 || stop.stop_id.empty()) continue;
    if (referenced.contains(stop.stop_id)) continue;
    raise_at(t.findings, at_stop(stop), {.rule = "STP_030", .args = {{"stop_name", stop_label(stop)}}});
  }
}

}  // namespace quellard::k6::shapes_and_stops
