// Routes, trips and transfers as operated: headway outliers (OPR_005), directions and shapes of routes (OPR_013,
// RTS_017, TRP_012), feed completeness (DQ_005b, DQ_005c, DQ_010), single-trip blocks (TRP_015), night
// departures and very short trips (OPR_009, OPR_017), policy conflicts (OPR_010) and transfers (OPR_014, TRF_011).
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/free_now.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::shapes_and_stops {

namespace {

// Values from kTimeUnparsable upwards are markers rather than times, so a caller that compares
// seconds tests this first.
bool is_real_time(std::uint32_t t) { return t < k2::common::kTimeUnparsable; }

// A missing direction and a value other than 0 or 1 both give "-", so such trips end up under one
// label.
std::string_view direction_label(const k2::OptU32& direction) {
  if (direction && *direction == 0) return "0";
  if (direction && *direction == 1) return "1";
  return "-";
}

// A run whose trip has no route is keyed by its trip id, so a finding's id and route text can be a
// trip id.
std::string_view route_key_of(const Inputs& in, std::uint32_t run) {
  return run_route(in, run).value_or(in.index.trip_runs[run].first);
}

}  // namespace

// Takes the mean gap between departures for each route, direction and service, then compares it
// with the median of those means among routes of the same type. Two passes are needed, since no
// group can be judged before its type's median and spread are known.
void check_headway_outliers(Task& t) {
  const FeedTables& feed = t.in.feed;
  ViewMap<std::uint32_t> type_of_route;
  for (const k2::RouteRecord& route : feed.routes) {
    // A route_id that occurs twice keeps the type of its last row, and a route without a type
    // counts as type 3.
    type_of_route.insert_or_assign(route.route_id, route.route_type.value_or(3u));
  }
  // The departures gathered first by the numbers of route, direction and service, then by their texts, keyed
  // (route_id, direction label, service_id): that map's order is the order of the findings, and a text key looked
  // up for each trip cost more than the rest of the rule.
  using Numbers = std::pair<std::uint64_t, std::uint32_t>;
  boost::unordered_flat_map<Numbers, std::vector<std::uint32_t>, boost::hash<Numbers>> by_number;
  // A trip's departure as read when the stop patterns were numbered: its own rows lie in no order of the records.
  const std::shared_ptr<const StopPatterns> patterns = stop_patterns_of(t.in.patterns, t.in.index.trip_runs);
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const k2::TripRecord& trip = feed.trips[k];
    const std::optional<std::string_view> route = trip_route(feed, trip);
    if (!route || route->empty()) continue;
    const std::uint32_t run = t.in.index.record_run[k];
    // A trip record without a run has no stop_times to take a departure from.
    if (run == K6Index::kNone) continue;
    const std::uint32_t dep = patterns->first_departures[run];
    if (dep == K6Index::kNoDeparture) continue;
    // 0 and 1 stay as they are, a missing direction becomes 2, and larger values stop at 3. A
    // given 2 shares its number with a missing one, which changes no group, since direction_label
    // turns both into "-".
    const std::uint32_t direction = !trip.direction_id ? 2 : std::min<std::uint32_t>(*trip.direction_id, 3);
    // The route number fills the upper 32 bits and the service number the lower 32, so the
    // widening to 64 bits has to come before the shift. Route 3 with service 5 gives 3 * 2^32 + 5
    // = 12884901893, which is taken apart again below.
    by_number[{std::uint64_t{trip.route_index} << 32 | trip.service_index, direction}].push_back(dep);
  }
  std::map<std::tuple<std::string_view, std::string_view, std::string_view>, std::vector<std::uint32_t>> groups;
  for (auto& [numbers, departures] : by_number) {
    const auto route_index = static_cast<std::uint32_t>(numbers.first >> 32);
    const auto service_index = static_cast<std::uint32_t>(numbers.first);
    const k2::OptU32 direction = numbers.second == 2 ? k2::OptU32() : k2::OptU32(numbers.second);
    // Several number keys can lead to the same texts, as directions 2 and 3 both read "-". The
    // departures are therefore appended to what the group holds already, not assigned.
    std::vector<std::uint32_t>& into =
        groups[{k2::interned_text(feed.trip_lookup.route_ids, route_index), direction_label(direction),
                k2::interned_text(feed.trip_lookup.service_ids, service_index)}];
    into.insert(into.end(), departures.begin(), departures.end());
  }
  // The departures now stand in `groups` as copies, so the two sets need not be held in memory
  // together.
  free_now(by_number);

  // The texts are views into the feed's interned ids and the fixed direction labels, so they do
  // not depend on the vectors emptied below.
  struct HeadwayGroup {
    std::string_view route_id, direction, service_id;
    std::uint32_t mean_headway;
    std::uint32_t route_type;
  };
  std::vector<HeadwayGroup> headways;
  boost::unordered_flat_map<std::uint32_t, std::vector<double>> values_by_type;
  for (auto& [key, departures] : groups) {
    if (departures.size() < 2) continue;
    std::sort(departures.begin(), departures.end());
    // Trips that leave at the same second count as one departure; otherwise they would add gaps of
    // zero and pull the mean down.
    departures.erase(std::unique(departures.begin(), departures.end()), departures.end());
    // Tested again because removing duplicates can leave a single departure, and the division
    // below would then be by zero.
    if (departures.size() < 2) continue;
    // The gaps add up to the span from first to last, so the mean needs just those two and the
    // number of gaps. Departures at 28800, 30600 and 34200 give 5400 / 2 = 2700 seconds; a
    // fraction is cut off.
    const auto mean = static_cast<std::uint32_t>((departures.back() - departures.front()) / (departures.size() - 1));
    // Swapping with an empty vector gives the memory back at once, which clear() would not do.
    std::vector<std::uint32_t>().swap(departures);
    // A route_id that trips use but routes.txt lacks gets the same default type as a route without
    // one.
    auto type = type_of_route.find(std::get<0>(key));
    const std::uint32_t route_type = type == type_of_route.end() ? 3u : type->second;
    headways.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), mean, route_type});
    values_by_type[route_type].push_back(mean);
  }

  // The middle headway of a route type and how far its groups usually lie from it, both in
  // seconds.
  struct TypeStats {
    double median;
    double spread;
  };
  boost::unordered_flat_map<std::uint32_t, TypeStats> stats;
  for (auto& [type, values] : values_by_type) {
    const std::size_t n = values.size();
    // With fewer than five groups a type gets no entry in `stats`, and the last loop passes over
    // its groups.
    if (n < 5) continue;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: with 6 values, the one at
    // index 3.
    const double median = values[n / 2];
    std::vector<double> deviations;
    deviations.reserve(n);
    for (double v : values) deviations.push_back(std::fabs(v - median));
    std::sort(deviations.begin(), deviations.end());
    // The factor 1.4826 scales a median absolute deviation to the standard deviation of a normal
    // distribution. Means of 600, 900, 900, 1200 and 3600 have median 900 and deviations 0, 0,
    // 300, 300 and 2700, so the spread is 300 * 1.4826 = 444.78; the lone 3600 hardly moves it.
    stats.emplace(type, TypeStats{median, deviations[n / 2] * 1.4826});
  }

  for (const HeadwayGroup& g : headways) {
    auto s = stats.find(g.route_type);
    if (s == stats.end()) continue;
    const double mean = g.mean_headway;
    const double median = s->second.median;
    bool outlier;
    // When the headways of a type are nearly equal, a multiple of the spread would flag
    // differences of seconds, so the ratio decides: with a median of 600, means under 300 or over
    // 1200 are outliers. The median is at least 1, because distinct departures lie at least a
    // second apart, so the division has no zero divisor.
    if (s->second.spread < 30.0) {
      const double ratio = mean / median;
      outlier = ratio < 0.5 || ratio > 2.0;
    } else {
      // With a sigma of 3 and a spread of 444.78, a mean must lie more than about 1334 seconds
      // from the median on either side.
      outlier = std::fabs(mean - median) > t.in.config.headway_outlier_sigma * s->second.spread;
    }
    if (!outlier) continue;
    const std::string mean_min = fixed(mean / 60.0, 0);
    if (Notice* n = raise_at(t.findings, {.type = EntityType::Route, .id = g.route_id, .file = "stop_times.txt"},
                             {.rule = mean > median ? "OPR_005.sparse" : "OPR_005.frequent",
                              .observed = mean_min,
                              .args = {{"route", label_of_route(t.maps, g.route_id)},
                                       {"direction", g.direction},
                                       {"service", g.service_id},
                                       {"median_min", fixed(median / 60.0, 0)}}})) {
      // The finding is placed at the route, so the service is set on the notice itself; this needs
      // the notice that raise_at returned, if there is one.
      n->service_id = std::string(g.service_id);
    }
  }
}

// Reports a route when all its trips that state a direction state the same one. Trips without a
// direction_id are left out, so they neither cause nor prevent a finding.
void check_single_direction_routes(Task& t) {
  const FeedTables& feed = t.in.feed;
  ViewMap<boost::unordered_flat_set<std::uint32_t>> directions;
  for (const k2::TripRecord& trip : feed.trips) {
    const std::optional<std::string_view> route = trip_route(feed, trip);
    if (!route || route->empty() || !trip.direction_id) continue;
    directions[*route].insert(*trip.direction_id);
  }
  for (const auto& [route_id, set] : directions) {
    // A set comes into being with its first value and is never empty, so this passes over routes
    // with two or more directions.
    if (set.size() != 1) continue;
    const std::uint32_t d = *set.begin();
    const std::string label(label_of_route(t.maps, route_id));
    if (Notice* n = raise_at(t.findings, {.type = EntityType::Route, .id = route_id, .file = "trips.txt"},
                             {.rule = d == 0 ? "OPR_013.outbound" : "OPR_013.inbound",
                              .field = "direction_id",
                              .observed = fmt::format("direction_id={}", d),
                              .args = {{"route_label", label}}})) {
      n->set_detail("route_label", label);
    }
  }
}

// Concerns the feed as a whole: a single trip record that has a run ends the rule, and a feed
// without trips is not reported.
void check_trips_without_stop_times(Task& t) {
  const auto& trips = t.in.feed.trips;
  if (trips.empty()) return;
  const auto& runs = t.in.index.record_run;
  if (std::any_of(runs.begin(), runs.end(), [](std::uint32_t run) { return run != K6Index::kNone; })) return;
  raise_at(t.findings, {.file = "stop_times.txt"}, {.rule = "DQ_005b"});
}

void check_stops_without_coordinates(Task& t) {
  const auto& stops = t.in.feed.stops;
  if (stops.empty()) return;
  // Half a position counts as none: a stop that lacks either its latitude or its longitude is
  // missing.
  const auto missing = std::count_if(stops.begin(), stops.end(),
                                     [](const k2::StopRecord& s) { return !s.stop_lat || !s.stop_lon; });
  const double share = static_cast<double>(missing) / static_cast<double>(stops.size());
  // Exactly half is still accepted: 5 of 10 stops without coordinates pass, 6 of 10 are reported
  // as 60%.
  if (!(share > 0.5)) return;
  const std::string percent = fixed(share * 100.0, 0);
  raise_at(t.findings, {.file = "stops.txt"},
           {.rule = "DQ_005c", .observed = percent + "%", .expected = "≤ %50", .args = {{"percent", percent}}});
}

// Collects the agency ids that routes name and reports the agencies whose id is not among them.
void check_unused_agencies(Task& t) {
  if (!can_run(t.in.availability, kUnusedAgencies)) return;
  const FeedTables& feed = t.in.feed;
  ViewSet used;
  bool route_without_agency = false;
  for (const k2::RouteRecord& route : feed.routes) {
    if (route.agency_id) used.insert(*route.agency_id);
    // An agency_id of white space alone counts as naming no agency, just like an absent one.
    if (!route.agency_id || trim_white_space(*route.agency_id).empty()) route_without_agency = true;
  }
  // One agency serves every route that names none.
  if (feed.agency.size() == 1 && route_without_agency) return;
  for (const k2::AgencyRecord& agency : feed.agency) {
    // An agency without an id cannot be matched to a route, so it is passed over rather than
    // called unused.
    if (!agency.agency_id || used.contains(*agency.agency_id)) continue;
    const std::string& id = *agency.agency_id;
    raise_at(t.findings, {.type = EntityType::Agency, .id = id, .file = "agency.txt", .line = agency.line},
             {.rule = "DQ_010",
              .field = "agency_id",
              .observed = id,
              .args = {{"agency", agency.agency_name.empty() ? id : agency.agency_name}}});
  }
}

// Reports a route that has trips of which none has a shape. Trips from location_only are left out
// first, so a route with no other trips has no entry and is not reported.
void check_routes_without_shapes(Task& t) {
  const FeedTables& feed = t.in.feed;
  const ViewSet location_only = location_only_trip_ids(feed);
  ViewMap<bool> has_shape;
  for (const k2::TripRecord& trip : feed.trips) {
    if (!location_only.empty() && location_only.contains(trip.trip_id)) continue;
    // The entry is made even when the trip has no shape, since its presence tells the loop below
    // that the route has trips at all. Trips without a route share the empty key.
    bool& flag = has_shape.try_emplace(trip_route(feed, trip).value_or(std::string_view()), false).first->second;
    // Index 0 stands for no shape. The flag is never set back, so one trip with a shape clears its
    // route.
    if (trip.shape_index != 0) flag = true;
  }
  for (const k2::RouteRecord& route : feed.routes) {
    auto it = has_shape.find(route.route_id);
    if (it == has_shape.end() || it->second) continue;
    raise_at(t.findings, at_route(route),
             {.rule = "RTS_017", .field = "route_id", .args = {{"route", route_label(route)}}});
  }
}

// Reports trips without a direction on routes where other trips tell two directions apart. The
// routes with at least two distinct values have to be known first, hence the second pass over the
// trips.
void check_missing_directions(Task& t) {
  const FeedTables& feed = t.in.feed;
  ViewMap<boost::unordered_flat_set<std::uint32_t>> directions;
  for (const k2::TripRecord& trip : feed.trips) {
    if (trip.direction_id) directions[trip_route(feed, trip).value_or(std::string_view())].insert(*trip.direction_id);
  }
  ViewSet bidirectional;
  for (const auto& [route_id, set] : directions) {
    if (set.size() >= 2) bidirectional.insert(route_id);
  }
  if (bidirectional.empty()) return;
  struct Missing {
    std::uint32_t count = 0;
    std::uint64_t first_line = 0;
  };
  // Ordered by route_id, so the findings come out in that order.
  std::map<std::string_view, Missing> missing;
  for (const k2::TripRecord& trip : feed.trips) {
    if (trip.direction_id) continue;
    const std::string_view route_id = trip_route(feed, trip).value_or(std::string_view());
    if (!bidirectional.contains(route_id)) continue;
    // The count starts at 0 because the increment below also covers the first trip; the line
    // starts at this trip's own so that the minimum has a real value to begin from.
    auto [it, fresh] = missing.try_emplace(route_id, Missing{0, trip.line});
    ++it->second.count;
    it->second.first_line = std::min(it->second.first_line, trip.line);
  }
  for (const auto& [route_id, m] : missing) {
    const std::string label(label_of_route(t.maps, route_id));
    if (Notice* n = raise_at(t.findings,
                             {.type = EntityType::Route, .id = route_id, .file = "trips.txt", .line = m.first_line},
                             {.rule = "TRP_012",
                              .field = "direction_id",
                              .observed = std::to_string(m.count),
                              .args = {{"route_label", label}}})) {
      n->set_detail("route_label", label);
    }
  }
}

// Raises one finding for the feed when blocks are given but no block links two trips of the same
// service. One pair that does so is enough to silence it.
void check_single_trip_blocks(Task& t) {
  const FeedTables& feed = t.in.feed;
  const auto& blocks = feed.trip_lookup.block_ids;
  // Keyed by block and service together: a block with one trip on weekdays and one on Saturdays
  // makes two groups of one, not a group of two.
  ViewPairMap<std::uint32_t> groups;
  std::uint64_t trips_with_block = 0;
  for (const k2::TripRecord& trip : feed.trips) {
    // A trip counts as having no block if its index is 0, lies outside the table or leads to an
    // empty text.
    if (trip.block_index == 0 || trip.block_index >= blocks.size() || blocks[trip.block_index].empty()) continue;
    ++trips_with_block;
    ++groups[ViewPair(blocks[trip.block_index], k2::interned_text(feed.trip_lookup.service_ids, trip.service_index))];
  }
  if (trips_with_block == 0) return;
  // Past this line each group holds exactly one trip, so the number of groups reported equals
  // trips_with_block.
  if (std::any_of(groups.begin(), groups.end(), [](const auto& g) { return g.second >= 2; })) return;
  const std::string with_block = std::to_string(trips_with_block);
  if (Notice* n = raise_at(t.findings, {.file = "trips.txt"},
                           {.rule = "TRP_015",
                            .field = "block_id",
                            .observed = std::to_string(groups.size()),
                            .args = {{"trips_with_block", with_block}}})) {
    n->set_detail("trips_with_block", with_block);
  }
}

void check_late_night_departures(Task& t) {
  // The hour as seconds of the day: a service day that starts at 4 gives 14400.
  const std::uint64_t night_start = static_cast<std::uint64_t>(t.in.config.service_day_start_hour) * 3600;
  struct LateDepartures {
    std::uint32_t trip_count = 0;
    std::uint32_t earliest = 0;
    std::uint32_t latest = 0;
  };
  std::map<std::string_view, LateDepartures> late;
  const auto& runs = t.in.index.trip_runs;
  for (std::uint32_t run = 0; run < runs.size(); ++run) {
    const std::span<const k2::StopTimeRow> rows = runs[run].second;
    if (rows.empty()) continue;
    const std::uint32_t d = rows.front().departure_time;
    // Must come before the range test, where a marker value could pass for a very late departure.
    if (!is_real_time(d)) continue;
    // 82799 is 22:59:59, so 23:00:00 is the first late second. Times past midnight written as
    // 24:30:00 (88200) are caught by the first half, those written as 00:30:00 (1800) by the
    // second.
    if (!(d > 82799 || d < night_start)) continue;
    // Both ends start at this departure; starting from 0 would keep the earliest at 0 for good.
    // They compare plain seconds, so 00:30 ranks before 23:10.
    auto [it, fresh] = late.try_emplace(route_key_of(t.in, run), LateDepartures{0, d, d});
    ++it->second.trip_count;
    it->second.earliest = std::min(it->second.earliest, d);
    it->second.latest = std::max(it->second.latest, d);
  }
  for (const auto& [key, s] : late) {
    const std::string earliest = hh_mm(s.earliest);
    const std::string latest = hh_mm(s.latest);
    const std::string trips = std::to_string(s.trip_count);
    raise_at(t.findings, {.type = EntityType::Route, .id = key, .file = "stop_times.txt"},
             {.rule = "OPR_009",
              .field = "departure_time",
              .observed = fmt::format("{} trips, {}-{}", trips, earliest, latest),
              .args = {{"route", key}, {"trips", trips}, {"earliest", earliest}, {"latest", latest}}});
  }
}

// A trip shorter than this (by its shape, else its stops) hardly leaves its first stop.
constexpr double kShortTripKm = 0.1;

// Measures a trip by the length of its shape, or by the distances between its successive stops if
// it has no shape, and reports lengths above zero and below kShortTripKm.
void check_very_short_trips(Task& t) {
  const auto& intern = t.in.feed.stop_times.stop_intern;
  // trip_runs in order, each trip with its shape from the index.
  const auto& runs = t.in.index.trip_runs;
  // The coordinates of each stop number; the last slot for a row without a stop, whose id is the empty text.
  const auto no_stop = static_cast<std::uint32_t>(intern.size());
  const std::vector<std::optional<LatLon>>& coords_of = t.in.index.stops.coords_by_stop_index();
  // The lengths in parts of the trips on the pool, each part's short trips in trip order; the findings are made
  // afterwards in that order.
  const std::size_t parts = std::min<std::size_t>(64, runs.size() / 256 + 1);
  // Each part writes to its own vector, so the jobs need no lock.
  std::vector<std::vector<std::pair<std::size_t, double>>> short_trips(parts);
  run_on_pool(parts, [&](std::size_t part) {
    // A part ends where the next begins, by the same formula, so no run is missed or measured
    // twice. 600 runs make 600 / 256 + 1 = 3 parts: 0 to 200, 200 to 400 and 400 to 600.
    for (std::size_t k = runs.size() * part / parts, last = runs.size() * (part + 1) / parts; k < last; ++k) {
      const auto& rows = runs[k].second;
      double length = 0.0;
      const std::optional<std::string_view>& shape = t.in.index.trip_run_shapes[k];
      if (shape) {
        auto geometry = t.in.derived.shape_geometry.find(*shape);
        // A trip that names a shape without geometry is left unmeasured; its stops are not used
        // instead.
        if (geometry == t.in.derived.shape_geometry.end()) continue;
        length = geometry->second.total_length_km;
      } else {
        if (rows.size() < 2) continue;
        bool measured = false;
        // The minimum sends any number beyond the known stops to the last slot, so the lookup
        // stays within the vector.
        const std::optional<LatLon>* before = &coords_of[std::min(rows[0].stop_index, no_stop)];
        for (std::size_t i = 1; i < rows.size(); ++i) {
          const std::optional<LatLon>* here = &coords_of[std::min(rows[i].stop_index, no_stop)];
          // `before` moves on even if a coordinate is missing, so a stop without one drops the leg
          // on either side of it and the gap is not bridged: with stops A, unknown, C nothing is
          // measured.
          const std::optional<LatLon>& a = *std::exchange(before, here);
          if (!a || !*here) continue;
          length += haversine_km(a->lat, a->lon, (*here)->lat, (*here)->lon);
          measured = true;
        }
        if (!measured) continue;
      }
      // A length of exactly zero, as when all stops share one point, is not reported. 0.08 km is,
      // as 80m.
      if (length > 0.0 && length < kShortTripKm) short_trips[part].emplace_back(k, length);
    }
  });
  // The parts cover the runs in ascending order, so reading them in turn gives the same order of
  // findings however the pool scheduled them.
  for (const auto& found : short_trips) {
    for (const auto& [k, length] : found) {
      const std::string metres = fixed(length * 1000.0, 0);
      raise_at(t.findings, {.type = EntityType::Trip, .id = runs[k].first, .file = "trips.txt"},
               {.rule = "OPR_017",
                .observed = metres + "m",
                .expected = fmt::format("> {:.0f}m", kShortTripKm * 1000.0),
                .args = {{"route", route_key_of(t.in, static_cast<std::uint32_t>(k))}, {"distance_m", metres}}});
    }
  }
}

// Reports a route on which some trips have the value 1 and others 2, which in GTFS mean yes and
// no, separately for wheelchairs and bicycles.
void check_route_policy_conflicts(Task& t) {
  const FeedTables& feed = t.in.feed;
  struct Seen {
    bool value_1 = false;
    bool value_2 = false;
  };
  ViewMap<Seen> wheelchair, bikes;
  // Other values, such as 0 for no information, set neither flag; the entry they may create is
  // passed over by `report`.
  auto note = [](ViewMap<Seen>& map, std::string_view route_id, std::uint32_t value) {
    Seen& s = map[route_id];
    if (value == 1) s.value_1 = true;
    if (value == 2) s.value_2 = true;
  };
  for (const k2::TripRecord& trip : feed.trips) {
    const std::optional<std::string_view> route = trip_route(feed, trip);
    if (!route || route->empty()) continue;
    if (trip.wheelchair_accessible) note(wheelchair, *route, *trip.wheelchair_accessible);
    if (trip.bikes_allowed) note(bikes, *route, *trip.bikes_allowed);
  }
  auto report = [&](const ViewMap<Seen>& map, std::string_view field, std::string_view form) {
    for (const auto& [route_id, seen] : map) {
      if (!seen.value_1 || !seen.value_2) continue;
      const std::string label(label_of_route(t.maps, route_id));
      if (Notice* n = raise_at(t.findings, {.type = EntityType::Route, .id = route_id, .file = "trips.txt"},
                               {.rule = form, .field = field, .args = {{"route_label", label}}})) {
        n->set_detail("route_label", label);
      }
    }
  };
  // The wheelchair findings all come before those on bicycles, and a route can have one of each.
  report(wheelchair, "wheelchair_accessible", "OPR_010.wheelchair_accessible");
  report(bikes, "bikes_allowed", "OPR_010.bikes_allowed");
}

// Judges the average over the feed, not single rows, and raises at most one finding.
void check_long_transfer_times(Task& t) {
  std::uint64_t sum = 0, count = 0;
  for (const k2::TransferRecord& tr : t.in.feed.transfers) {
    // In GTFS type 2 is the transfer that requires a minimum time; other types, and rows without a
    // time, would distort the mean.
    if (!tr.transfer_type || *tr.transfer_type != 2 || !tr.min_transfer_time) continue;
    sum += *tr.min_transfer_time;
    ++count;
  }
  if (count == 0) return;
  const std::uint64_t mean = sum / count;
  // The mean is a whole number with its fraction cut off, so this passes everything up to 600.
  // Times of 500 and 900 give 700 and are reported as "700s (2)".
  if (mean < 601) return;
  raise_at(t.findings, {.file = "transfers.txt"},
           {.rule = "OPR_014",
            .field = "min_transfer_time",
            .observed = fmt::format("{}s ({})", mean, count),
            .expected = "≤ 600s",
            .args = {{"count", std::to_string(count)},
                     {"seconds", std::to_string(mean)},
                     {"minutes", fixed(static_cast<double>(mean) / 60.0, 1)}}});
}

// Reports pairs of stops more than 2000 m apart, one finding per pair with the number of its rows.
// A to B and B to A are different pairs.
void check_distant_transfers(Task& t) {
  // A random transfers.txt has a distant pair on most rows: the rows are kept as views and sorted, not filed in an
  // ordered map.
  struct DistantRow {
    // Views into the feed's transfer records, which have to stay in place while the rows are
    // sorted and reported.
    std::string_view from;
    std::string_view to;
    double distance_m = 0.0;
    std::uint64_t line = 0;
  };
  std::vector<DistantRow> rows;
  // Both values must be within 0.1 degrees of zero, so a stop that lies on the equator or the
  // prime meridian elsewhere is still measured.
  auto near_origin = [](const LatLon& c) { return std::fabs(c.lat) < 0.1 && std::fabs(c.lon) < 0.1; };
  for (const k2::TransferRecord& tr : t.in.feed.transfers) {
    if (tr.from_stop_id.empty() || tr.to_stop_id == tr.from_stop_id) continue;
    const std::optional<LatLon> from = t.in.index.stops.coords(tr.from_stop_id);
    const std::optional<LatLon> to = t.in.index.stops.coords(tr.to_stop_id);
    // A stop without a known position gives no distance, so its row is passed over.
    if (!from || !to) continue;
    if (near_origin(*from) || near_origin(*to)) continue;
    const double d = haversine_km(from->lat, from->lon, to->lat, to->lon) * 1000.0;
    if (!(d > 2000.0)) continue;
    rows.push_back({tr.from_stop_id, tr.to_stop_id, d, tr.line});
  }
  // Pairs in byte order; a pair's rows stay in file order, so its first row gives its distance and line.
  std::stable_sort(rows.begin(), rows.end(), [](const DistantRow& a, const DistantRow& b) {
    return std::tie(a.from, a.to) < std::tie(b.from, b.to);
  });
  constexpr std::string_view kField = "from_stop_id|to_stop_id";
  // `j` runs to the first row of the next pair, so j - i is the number of rows of this one, and
  // the next round starts there. It begins equal to `i` and so advances at least once. Rows A|B,
  // A|B, A|C give counts of 2 and then 1.
  for (std::size_t i = 0, j = 0; i < rows.size(); i = j) {
    while (j < rows.size() && rows[j].from == rows[i].from && rows[j].to == rows[i].to) ++j;
    const DistantRow& first = rows[i];
    const std::uint64_t row_count = j - i;
    const std::string key = fmt::format("{}|{}", first.from, first.to);
    const std::string distance = fixed(first.distance_m, 0), rows_text = std::to_string(row_count);
    Notice* n = raise_at(
        t.findings, {.type = EntityType::Transfer, .id = key, .file = "transfers.txt", .line = first.line},
        {.rule = row_count > 1 ? "TRF_011.repeated" : "TRF_011",
         .field = kField,
         .observed = [&] { return distance + "m"; },
         .expected = "≤ 2000m",
         .args = {{"from", first.from}, {"to", first.to}, {"distance_m", distance}, {"rows", rows_text}}});
    // The number of rows is kept as a detail just for repeated pairs, in step with the form chosen
    // above.
    if (n && row_count > 1) n->set_detail("transfer_rows", rows_text);
  }
}

}  // namespace quellard::k6::shapes_and_stops
