/*
 * Builds lookup maps that turn the ids of stops, routes, trips and shapes into names, coordinates
 * and relations for the report. In restricted mode, a first pass over the notices settles which
 * trips and shapes are let in. Builders then run side by side, each reading the feed tables and
 * those settled sets and filling members of the result that no other builder touches. They gather
 * borrowed string views into pairs or hash maps and turn these into ordered maps with owned keys
 * at the end.
 */
#include "k7_reporting/name_index.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/string_lists.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k7 {

namespace {

using k2::common::TextEqual;
using k2::common::TextHash;
using ViewSet = boost::unordered_flat_set<std::string_view, TextHash, TextEqual>;
// Keys are views, so the text behind them must outlive the map; here it belongs to the feed tables
// or the notices.
template <class V>
using ViewMap = boost::unordered_flat_map<std::string_view, V, TextHash, TextEqual>;

struct ViewTupleHash {
  template <class... T>
  std::size_t operator()(const std::tuple<T...>& t) const noexcept {
    std::size_t h = 0;
    // Each part is folded into the running hash in turn, so the same ids in another order
    // generally hash differently.
    std::apply([&](const auto&... part) { ((h = h * 1000003u ^ std::hash<std::string_view>{}(part)), ...); }, t);
    return h;
  }
};

// Collected (key, value) pairs become an ordered map in one pass; the stable sort keeps source order among
// equal keys, so the last pair of a repeated key wins.
template <class V>
std::map<std::string, V> map_from_pairs(std::vector<std::pair<std::string_view, V>>& pairs) {
  // Stability is what makes the last source row win: for S1 = A followed by S1 = B, the pairs stay
  // in that order and B overwrites A below.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, V> out;
  // The keys arrive in ascending order, so the end is the right hint for each insertion. The
  // values are moved out, which leaves the caller's pairs spent.
  for (auto& [key, value] : pairs) out.insert_or_assign(out.end(), std::string(key), std::move(value));
  return out;
}

// A hash map keyed by borrowed ids as an ordered map of owned keys.
template <class V>
std::map<std::string, V> ordered(ViewMap<V>& source) {
  std::vector<std::pair<std::string_view, V>> pairs;
  pairs.reserve(source.size());
  for (auto& [key, value] : source) pairs.emplace_back(key, std::move(value));
  return map_from_pairs(pairs);
}

// An absent direction compares unequal to both numbers, so it gets the empty label, as does a
// value other than 0 or 1.
std::string_view direction_label(const std::optional<std::uint32_t>& direction) {
  if (direction == 0u) return i18n::turkish::kOutbound;
  if (direction == 1u) return i18n::turkish::kInbound;
  return {};
}

std::string decimal(std::uint32_t v) {
  // The largest 32-bit value has 10 digits, so the conversion always fits and its error code needs
  // no check.
  char buf[12];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Seconds since the start of the service day as HH:MM on a 24-hour clock.
std::string clock_time(std::uint32_t seconds) {
  // Service days may run past midnight, so hours wrap: 90061 seconds is 25 hours, 1 minute and 1
  // second, which gives 01:01 with the seconds dropped.
  std::uint32_t hours = (seconds / 3600) % 24;
  std::uint32_t minutes = (seconds % 3600) / 60;
  return {static_cast<char>('0' + hours / 10), static_cast<char>('0' + hours % 10), ':',
          static_cast<char>('0' + minutes / 10), static_cast<char>('0' + minutes % 10)};
}

// Holds references to the tables and the notices, plus the admitted id sets, for a single build.
// The sets are written only before the builders start; the builders are const and read them
// without locks.
class Builder {
 public:
  Builder(const k2::FeedTables& tables, std::span<const Notice> notices, bool restricted)
      : t_(tables), notices_(notices), restricted_(restricted) {}

  NameIndex build() {
    NameIndex x;
    // Coordinates are left out in restricted mode or when the feed has too many shape points. The
    // flag tells the reader of the index so, and the shape relations are built either way.
    x.map_data_deferred = restricted_ || t_.shapes.size() > kMaxIndexedShapePoints;
    // Must finish before the builders start, since they consult the admitted sets concurrently.
    if (restricted_) admit_restricted();
    // Each builder reads the feed and the admitted ids and fills members of its own: they run side by side.
    run_side_by_side([&] { build_stop_and_route_maps(x); }, [&] { build_trip_maps(x); },
                     [&] { build_stop_times_maps(x); }, [&] { build_shape_relations(x); },
                     [&] {
                       if (!x.map_data_deferred) build_shape_coords(x);
                     });
    return x;
  }

 private:
  const k2::FeedTables& t_;
  std::span<const Notice> notices_;
  bool restricted_;
  // Views into the notices' own strings, filled only in restricted mode.
  ViewSet referenced_ids_;
  ViewSet admitted_trips_;
  ViewSet admitted_shapes_;

  // Without restriction the sets stay empty and everything is admitted, so the flag has to be
  // tested first.
  bool trip_admitted(std::string_view trip_id) const { return !restricted_ || admitted_trips_.contains(trip_id); }
  bool shape_admitted(std::string_view shape_id) const { return !restricted_ || admitted_shapes_.contains(shape_id); }

  std::string_view route_of(const k2::TripRecord& trip) const {
    return k2::interned_text(t_.trip_lookup.route_ids, trip.route_index);
  }
  // The trip's shape id, or the empty text when it has none.
  std::string_view shape_of(const k2::TripRecord& trip) const {
    // Index 0 stands for no shape, so it is answered before the lookup.
    return trip.shape_index == 0 ? std::string_view() : k2::interned_text(t_.trip_lookup.shape_ids, trip.shape_index);
  }
  std::string_view point_shape(const k2::ShapePoint& p) const { return k2::interned_text(t_.shape_ids, p.shape); }

  void admit_restricted() {
    for (const Notice& n : notices_) {
      if (n.entity_id) referenced_ids_.insert(*n.entity_id);
      if (!n.details) continue;
      // Any detail value may carry ids, whatever its key, so all are split at commas: "A1, B2"
      // adds A1 and B2. A piece that matches no id does no harm, as the set is only asked about
      // ids of the feed.
      for (const auto& [key, value] : *n.details) {
        std::string_view rest = value;
        while (true) {
          std::size_t comma = rest.find(',');
          std::string_view piece = trim_white_space(rest.substr(0, comma));
          if (!piece.empty()) referenced_ids_.insert(piece);
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
    }
    for (const k2::ShapePoint& p : t_.shapes) {
      std::string_view shape = point_shape(p);
      if (referenced_ids_.contains(shape)) admitted_shapes_.insert(shape);
    }
    // One pass only: a trip whose shape is admitted later through another trip stays out.
    for (const k2::TripRecord& trip : t_.trips) {
      std::string_view shape = shape_of(trip);
      bool named = referenced_ids_.contains(trip.trip_id);
      // A trip without a shape gets in only when it is named itself. Otherwise its shape can bring
      // it in, and an admitted trip always brings its shape along.
      if (shape.empty()) {
        if (named) admitted_trips_.insert(trip.trip_id);
      } else if (named || referenced_ids_.contains(shape) || admitted_shapes_.contains(shape)) {
        admitted_trips_.insert(trip.trip_id);
        admitted_shapes_.insert(shape);
      }
    }
    // A named route brings in at most four further shapes, the first in trip order.
    ViewMap<std::uint8_t> added_per_route;
    for (const k2::TripRecord& trip : t_.trips) {
      std::string_view route = route_of(trip);
      std::string_view shape = shape_of(trip);
      // Shapes already admitted are skipped before counting, so they use up none of the route's
      // four places. Only the shape is admitted here, not the trip that led to it.
      if (shape.empty() || !referenced_ids_.contains(route) || admitted_shapes_.contains(shape)) continue;
      std::uint8_t& added = added_per_route[route];
      if (added < 4) {
        ++added;
        admitted_shapes_.insert(shape);
      }
    }
  }

  void build_stop_and_route_maps(NameIndex& x) const {
    std::vector<std::pair<std::string_view, std::string>> names;
    std::vector<std::pair<std::string_view, std::pair<double, double>>> coords;
    names.reserve(t_.stops.size());
    coords.reserve(t_.stops.size());
    // Names and coordinates are gathered apart, so for a repeated stop id each map keeps the last
    // row that has its value. A stop with only one of the two coordinates gets no position.
    for (const k2::StopRecord& s : t_.stops) {
      if (s.stop_name) names.emplace_back(s.stop_id, *s.stop_name);
      if (s.stop_lat && s.stop_lon) coords.emplace_back(s.stop_id, std::pair(*s.stop_lat, *s.stop_lon));
    }
    x.stops = map_from_pairs(names);
    x.stop_coords = map_from_pairs(coords);

    names.clear();
    for (const k2::RouteRecord& r : t_.routes) {
      // The long name serves only when the short one is absent; a route with neither gets no
      // entry.
      if (r.route_short_name) {
        names.emplace_back(r.route_id, *r.route_short_name);
      } else if (r.route_long_name) {
        names.emplace_back(r.route_id, *r.route_long_name);
      }
    }
    x.routes = map_from_pairs(names);
  }

  void build_trip_maps(NameIndex& x) const {
    std::vector<std::pair<std::string_view, std::string>> headsigns, routes, directions, shapes;
    const auto& headsign_table = t_.trip_lookup.trip_headsigns;
    for (const k2::TripRecord& trip : t_.trips) {
      if (!trip_admitted(trip.trip_id)) continue;
      // Index 0 means no headsign, and the size check keeps a stray index from reading past the
      // table.
      if (trip.headsign_index != 0 && trip.headsign_index < headsign_table.size()) {
        headsigns.emplace_back(trip.trip_id, headsign_table[trip.headsign_index]);
      }
      routes.emplace_back(trip.trip_id, route_of(trip));
      if (trip.direction_id) directions.emplace_back(trip.trip_id, decimal(*trip.direction_id));
      if (std::string_view shape = shape_of(trip); !shape.empty()) shapes.emplace_back(trip.trip_id, shape);
    }
    run_side_by_side([&] { x.trips = map_from_pairs(headsigns); }, [&] { x.trip_routes = map_from_pairs(routes); },
                     [&] { x.trip_directions = map_from_pairs(directions); },
                     [&] { x.trip_shapes = map_from_pairs(shapes); });
  }

  // Trip ids here come from stop_times.txt, so a trip known only there is listed too.
  void build_stop_times_maps(NameIndex& x) const {
    const k2::StopTimesIndex& st = t_.stop_times;
    std::vector<std::pair<std::string_view, k2::TripRange>> trips;
    trips.reserve(st.trip_ranges.size());
    for (const auto& [trip_id, range] : st.trip_ranges) {
      if (trip_admitted(trip_id)) trips.emplace_back(trip_id, range);
    }
    // The trips' stop lists are made in parts side by side; the ids are unique, so the maps do not depend on the
    // order they are gathered in.
    std::vector<std::pair<std::string_view, std::string>> first_dep;
    // Sized up front so that each part writes only its own slots and needs no lock. First
    // departures, which some trips lack, go into one list per part instead.
    std::vector<std::pair<std::string_view, std::vector<std::string>>> stops(trips.size());
    constexpr std::size_t kTripsPerPart = 512;
    // Rounds up: 1025 trips make 3 parts, the last holding a single trip, and no trips make none.
    std::vector<std::vector<std::pair<std::string_view, std::string>>> first_dep_parts(
        (trips.size() + kTripsPerPart - 1) / kTripsPerPart);
    run_on_pool(first_dep_parts.size(), [&](std::size_t part) {
      const std::size_t last = std::min(trips.size(), (part + 1) * kTripsPerPart);
      for (std::size_t k = part * kTripsPerPart; k < last; ++k) {
        const auto& [trip_id, range] = trips[k];
        // The range is cut to the rows that exist, so a range reaching past them cannot be read
        // out of bounds.
        std::uint32_t end = std::min<std::uint32_t>(range.end, static_cast<std::uint32_t>(st.rows.size()));
        if (range.start < end) {
          // Only the trip's first row counts: when its departure is absent or unparsable the trip
          // gets no entry, and later rows are not tried.
          std::uint32_t dep = st.rows[range.start].departure_time;
          if (dep != k2::common::kTimeAbsent && dep != k2::common::kTimeUnparsable) {
            first_dep_parts[part].emplace_back(trip_id, clock_time(dep));
          }
        }
        std::vector<std::string> visited;
        // The guard matters because the subtraction is unsigned and would wrap to a huge size if
        // the cut end fell before the start.
        visited.reserve(end > range.start ? end - range.start : 0);
        for (std::uint32_t i = range.start; i < end; ++i) {
          std::uint32_t stop = st.rows[i].stop_index;
          if (stop == k2::kNoStop) continue;
          visited.emplace_back(k2::interned_text(st.stop_intern, stop));
        }
        dedup_strings(visited);
        // Stored even when no stop was found, so each admitted trip has a stop list, possibly
        // empty.
        stops[k] = {trip_id, std::move(visited)};
      }
    });
    for (auto& part : first_dep_parts) {
      for (auto& entry : part) first_dep.push_back(std::move(entry));
    }
    run_side_by_side([&] { x.trip_first_dep = map_from_pairs(first_dep); },
                     [&] { x.trip_stops = map_from_pairs(stops); });
  }

  void build_shape_relations(NameIndex& x) const {
    using RouteDirection = std::pair<std::string_view, std::string_view>;
    ViewMap<std::vector<RouteDirection>> shape_routes;
    boost::unordered_flat_set<std::tuple<std::string_view, std::string_view, std::string_view>, ViewTupleHash>
        seen_shape_route_dirs;
    ViewMap<std::string_view> shape_trips;
    ViewMap<std::vector<std::string_view>> route_shapes;
    boost::unordered_flat_set<std::tuple<std::string_view, std::string_view>, ViewTupleHash> seen_route_shapes;

    for (const k2::TripRecord& trip : t_.trips) {
      std::string_view shape = shape_of(trip);
      if (shape.empty() || !shape_admitted(shape)) continue;
      std::string_view route = route_of(trip);
      std::string_view label = direction_label(trip.direction_id);
      // The seen set lets each route and direction in once per shape, while the list keeps the
      // order in which trips first show them. An empty label counts as a direction of its own.
      if (seen_shape_route_dirs.emplace(shape, route, label).second) shape_routes[shape].emplace_back(route, label);
      // The first admitted trip represents the shape. A shape let in only through its route may
      // have no admitted trip, and then has routes listed but no trip.
      if (trip_admitted(trip.trip_id)) shape_trips.try_emplace(shape, trip.trip_id);
      if (seen_route_shapes.emplace(route, shape).second) route_shapes[route].push_back(shape);
    }

    // The views are copied into owned strings before the result is filled, since it must not
    // depend on the tables' text.
    ViewMap<std::vector<std::pair<std::string, std::string>>> owned_shape_routes;
    for (auto& [shape, list] : shape_routes) {
      auto& out = owned_shape_routes[shape];
      out.reserve(list.size());
      for (auto [route, label] : list) out.emplace_back(route, label);
    }
    x.shape_routes = ordered(owned_shape_routes);

    ViewMap<std::string> owned_shape_trips;
    for (auto [shape, trip] : shape_trips) owned_shape_trips.emplace(shape, trip);
    x.shape_trips = ordered(owned_shape_trips);

    ViewMap<std::vector<std::string>> owned_route_shapes;
    for (auto& [route, list] : route_shapes) {
      owned_route_shapes.emplace(route, std::vector<std::string>(list.begin(), list.end()));
    }
    x.route_shapes = ordered(owned_route_shapes);
  }

  void build_shape_coords(NameIndex& x) const {
    struct Point {
      std::string_view shape;
      std::uint32_t sequence;
      double lat;
      double lon;
    };
    std::vector<Point> points;
    points.reserve(t_.shapes.size());
    for (const k2::ShapePoint& p : t_.shapes) {
      // A point missing either coordinate is dropped; a shape left with no points gets no entry.
      if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) continue;
      const std::uint32_t seq = k2::shape_order_key(p);
      points.push_back({point_shape(p), seq, p.shape_pt_lat, p.shape_pt_lon});
    }
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
      if (a.shape != b.shape) return a.shape < b.shape;
      return a.sequence < b.sequence;
    });
    // Sorting put each shape's points next to each other, so one run makes one entry, and the
    // ascending shape ids make the end the right hint.
    for (std::size_t i = 0; i < points.size();) {
      std::vector<std::pair<double, double>> list;
      std::size_t j = i;
      for (; j < points.size() && points[j].shape == points[i].shape; ++j)
        list.emplace_back(points[j].lat, points[j].lon);
      x.shape_coords.emplace_hint(x.shape_coords.end(), std::string(points[i].shape), std::move(list));
      i = j;
    }
  }
};

}  // namespace

// The tables and notices need to live only for the duration of the call, as the maps returned own
// their text.
NameIndex build_name_index(const k2::FeedTables& tables, std::span<const Notice> notices, bool restricted) {
  return Builder(tables, notices, restricted).build();
}

}  // namespace quellard::k7
