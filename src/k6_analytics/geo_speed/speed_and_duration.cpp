// The task "K6::speed_and_duration": speeds and durations of trips and their segments. This file holds the
// frame, the working tables, the trip walk and the order rules; speed_rules.cpp the duration, segment and route
// rules.
#include <algorithm>
#include <limits>
#include <atomic>
#include <chrono>
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "core/stage_timer.hpp"
#include "i18n/turkish_values.hpp"
#include "k6_analytics/geo_speed/speed_and_duration_model.hpp"
#include "k6_analytics/geo_speed/stop_fit.hpp"
#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/prefetch.hpp"

namespace quellard::k6 {

namespace speed_duration {

double max_speed_for_route_type(std::uint32_t t, const ValidationConfig& config) {
  if (t == 0 || (t >= 900 && t <= 906)) return config.max_speed_tram_kmh;
  if (t == 1 || (t >= 400 && t <= 405)) return config.max_speed_metro_kmh;
  if (is_rail_route_type(t)) return config.max_speed_rail_kmh;
  if (t == 4 || (t >= 1000 && t <= 1021) || t == 1200) return config.max_speed_ferry_kmh;
  if (t == 5 || t == 6 || t == 7 || (t >= 1300 && t <= 1307) || t == 1400) return config.max_speed_cablecar_kmh;
  return config.max_speed_bus_kmh;
}

namespace {

std::string_view direction_text(std::uint8_t direction) { return direction == 0 ? "0" : direction == 1 ? "1" : "-"; }

struct TrimmedRoute {
  std::uint32_t route_type;
  bool padded;
};

// The joins of trips whose route is found only through ids that match after trimming.
void build_whitespace_joins(Task& task, Tables& t) {
  const FeedTables& feed = task.feed;
  // Whether some trip with stop times is missing from trips.txt, looked at in parts on the pool.
  const auto& runs = task.index.trip_runs;
  constexpr std::size_t kTripsPerPart = 8192;
  const std::size_t parts = (runs.size() + kTripsPerPart - 1) / kTripsPerPart;
  std::vector<std::uint8_t> part_missing(parts, 0);
  run_on_pool(parts, [&](std::size_t part) {
    const std::size_t end = std::min(runs.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < end && !part_missing[part]; ++k) {
      part_missing[part] = task.index.run_record[k] == K6Index::kNone;
    }
  });
  const bool stop_times_step = std::any_of(part_missing.begin(), part_missing.end(), [](std::uint8_t m) { return m; });
  // Every row naming a route type leaves the trips.txt step nothing to join.
  if (!stop_times_step && t.rows_with_route_type >= feed.trips.size()) return;

  ViewMap<TrimmedRoute> trimmed_route_types;
  for (const k2::RouteRecord& route : feed.routes) {
    if (!route.route_type) continue;
    const std::string_view trimmed = trim_white_space(route.route_id);
    trimmed_route_types.try_emplace(trimmed, TrimmedRoute{*route.route_type, trimmed.size() != route.route_id.size()});
  }
  const auto& route_ids = feed.trip_lookup.route_ids;
  for (std::size_t record = 0; record < feed.trips.size(); ++record) {
    const k2::TripRecord& trip = feed.trips[record];
    // A join is only read for a trip with stop times.
    const std::uint32_t run = task.index.record_run[record];
    if (run == K6Index::kNone || t.trips[run].has_route_type) continue;
    auto found = trimmed_route_types.find(trim_white_space(k2::interned_text(route_ids, trip.route_index)));
    if (found == trimmed_route_types.end()) continue;
    t.whitespace_joins.insert_or_assign(std::string_view(trip.trip_id),
                                        WhitespaceJoin{found->second.route_type,
                                                       found->second.padded ? "routes.txt" : "trips.txt"});
  }
  if (!stop_times_step) return;

  ViewMap<const k2::TripRecord*> trips_by_trimmed_id;
  for (const k2::TripRecord& trip : feed.trips)
    trips_by_trimmed_id.insert_or_assign(trim_white_space(trip.trip_id), &trip);
  for (std::size_t run = 0; run < runs.size(); ++run) {
    if (task.index.run_record[run] != K6Index::kNone) continue;
    const std::string_view trip_id = runs[run].first;
    auto found = trips_by_trimmed_id.find(trim_white_space(trip_id));
    if (found == trips_by_trimmed_id.end()) continue;
    const k2::TripRecord& trip = *found->second;
    const std::string_view route_id = k2::interned_text(route_ids, trip.route_index);
    std::uint32_t route_type = 0;
    if (auto exact = t.route_types.find(route_id); exact != t.route_types.end()) {
      route_type = exact->second;
    } else if (auto trimmed = trimmed_route_types.find(trim_white_space(route_id));
               trimmed != trimmed_route_types.end()) {
      route_type = trimmed->second.route_type;
    } else {
      continue;
    }
    const bool trip_padded = trim_white_space(trip.trip_id).size() != trip.trip_id.size();
    t.whitespace_joins.insert_or_assign(trip_id,
                                        WhitespaceJoin{route_type, trip_padded ? "trips.txt" : "stop_times.txt"});
  }
}

// The trip's stop_times context; the rows are at least two.
TripContext make_trip_context(const Task& task, std::uint32_t run) {
  const Tables& t = task.tables;
  const auto& [trip_id, rows] = task.index.trip_runs[run];
  TripContext c;
  c.trip_id = trip_id;
  c.rows = rows;
  const TripFacts* f = task.index.run_record[run] == K6Index::kNone ? nullptr : &t.trips[run];
  if (f && f->has_route_type) c.route_type = f->route_type;
  c.speed_limit_kmh = max_speed_for_route_type(c.route_type, task.config);
  if (!t.whitespace_joins.empty()) {
    if (auto it = t.whitespace_joins.find(trip_id); it != t.whitespace_joins.end()) {
      c.whitespace_join_file = it->second.file;
      c.whitespace_limit_kmh = max_speed_for_route_type(it->second.route_type, task.config);
    }
  }
  const k2::TripLookup& lookup = task.feed.trip_lookup;
  c.route_id = f ? k2::interned_text(lookup.route_ids, f->route_index) : trip_id;
  auto label = t.route_labels.find(c.route_id);
  c.route_label = label == t.route_labels.end() ? c.route_id : label->second;
  c.direction_text = !f ? std::string_view("-") : direction_text(f->direction);
  c.service_id = f ? k2::interned_text(lookup.service_ids, f->service_index) : std::string_view("-");
  if (f) c.headsign = k2::interned_text(lookup.trip_headsigns, f->headsign_index);
  if (usable_time(rows.front().departure_time)) {
    c.first_departure_clock = hours_minutes_text(rows.front().departure_time);
  }
  return c;
}

std::string_view stop_label(const Task& task, const k2::StopTimeRow& row) {
  const std::string_view stop_id = row_stop_id(task.stop_times(), row);
  return task.index.stops.filled_name(stop_id).value_or(stop_id);
}

// STM_007 of each row whose departure lies before its arrival, beyond what a crossing of midnight explains.
void departure_before_arrival(Task& task, const TripContext& trip) {
  const std::uint64_t allowance = std::uint64_t{task.config.service_day_start_hour} * 3600;
  for (const k2::StopTimeRow& row : trip.rows) {
    const std::uint32_t a = row.arrival_time;
    const std::uint32_t d = row.departure_time;
    if (!usable_time(a) || !usable_time(d) || d >= a) continue;
    if (task.config.service_day_start_hour != 0) {
      const std::uint64_t wrapped = std::uint64_t{d} + 86400;
      const std::uint64_t w = wrapped < a ? 0 : wrapped - a;
      if (w <= allowance) continue;
    }
    const std::string_view label = stop_label(task, row);
    const std::string dep = clock_text(d), arr = clock_text(a), seq = std::to_string(shown_sequence(row.stop_sequence));
    Notice* n = raise_at(
        task.findings,
        {.type = EntityType::Trip, .id = trip.trip_id, .file = "stop_times.txt", .line = task.stop_times().line(row)},
        {.rule = trip.first_departure_clock.empty() ? "STM_007.untimed" : "STM_007",
         .field = "departure_time",
         .observed = fmt::format("{} < {}", dep, arr),
         .expected = ">= " + arr,
         .args = {{"route", trip.route_label},
                  {"departure", trip.first_departure_clock},
                  {"stop", label},
                  {"seq", seq},
                  {"dep", dep},
                  {"arr", arr},
                  {"direction", trip.direction_text}}});
    if (!n) continue;
    n->details = Details{{"route", std::string(trip.route_label)},
                         {"stop_name", std::string(label)},
                         {"seq", seq},
                         {"dir", std::string(trip.direction_text)},
                         {"dep", dep},
                         {"arr", arr},
                         {"affected_rows", "1"},
                         {"example_trips", std::string(trip.trip_id)}};
    n->service_id = std::string(trip.service_id);
  }
}

// STM_008 of each arrival before the departure of the trip's previous timed row. Its aggregate words its own
// message, observed and expected values, so a finding carries only its place, its details and the form of its
// message (whose remedy the aggregate keeps).
void times_backwards(Task& task, const TripContext& trip) {
  const k2::StopTimeRow* previous = nullptr;
  const std::string_view headsign = trip.headsign;
  const std::string_view separator = headsign.empty() ? "" : ", ";
  const std::string_view form = trip.first_departure_clock.empty()
                                    ? (headsign.empty() ? "row_untimed" : "row_untimed_headsign")
                                    : (headsign.empty() ? "row" : "row_headsign");
  for (const k2::StopTimeRow& row : trip.rows) {
    if (previous && usable_time(row.arrival_time) && row.arrival_time < previous->departure_time) {
      // Only the trip's first is built (its sink folds the others into it).
      const k2::StopTimeRow& before = *previous;
      Notice* n = task.findings.add({.rule = "STM_008",
                                     .entity_type = EntityType::Trip,
                                     .entity_id = trip.trip_id,
                                     .scope_key = trip.trip_id,
                                     .file = "stop_times.txt",
                                     .line = task.stop_times().line(row),
                                     .field = "arrival_time",
                                     .message = [&] { return MessageText(std::string(), MessageArgs(form, {})); }});
      if (n) {
        const std::string_view label_a = stop_label(task, before);
        const std::string_view label_b = stop_label(task, row);
        const std::uint32_t seq_a = shown_sequence(before.stop_sequence);
        const std::uint32_t seq_b = shown_sequence(row.stop_sequence);
        n->details = Details{{"stop_a", std::string(row_stop_id(task.stop_times(), before))},
                             {"stop_b", std::string(row_stop_id(task.stop_times(), row))},
                             {"stop_a_name", std::string(label_a)},
                             {"stop_b_name", std::string(label_b)},
                             {"seq_a", std::to_string(seq_a)},
                             {"seq_b", std::to_string(seq_b)},
                             {"route", std::string(trip.route_label)},
                             {"headsign", std::string(headsign)},
                             {"hs_sep", std::string(separator)},
                             {"dir", std::string(trip.direction_text)},
                             {"dep", clock_text(before.departure_time)},
                             {"arr", clock_text(row.arrival_time)}};
      }
    }
    if (usable_time(row.departure_time)) previous = &row;
  }
}

}  // namespace

void build_tables(Task& task, Tables& t) {
  const FeedTables& feed = task.feed;
  for (const k2::RouteRecord& route : feed.routes) {
    if (route.route_type) t.route_types.insert_or_assign(std::string_view(route.route_id), *route.route_type);
  }
  const k2::TripLookup& lookup = feed.trip_lookup;
  // The trips' route types go by the route's number: the route_id table is far shorter than the trips.
  std::vector<std::optional<std::uint32_t>> type_of_route(lookup.route_ids.size());
  for (std::size_t i = 0; i < lookup.route_ids.size(); ++i) {
    if (auto type = t.route_types.find(std::string_view(lookup.route_ids[i])); type != t.route_types.end()) {
      type_of_route[i] = type->second;
    }
  }
  auto route_type_of = [&](std::uint32_t route_index) -> std::optional<std::uint32_t> {
    if (route_index < type_of_route.size()) return type_of_route[route_index];
    auto found = t.route_types.find(std::string_view());
    return found == t.route_types.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
  };
  t.trips.assign(task.index.trip_runs.size(), TripFacts{});
  for (std::size_t record = 0; record < feed.trips.size(); ++record) {
    const k2::TripRecord& trip = feed.trips[record];
    const std::optional<std::uint32_t> type = route_type_of(trip.route_index);
    t.rows_with_route_type += type.has_value();
    const std::uint32_t run = task.index.record_run[record];
    if (run == K6Index::kNone) continue;
    TripFacts& f = t.trips[run];
    if (record == task.index.run_record[run]) {
      f.route_index = trip.route_index;
      f.service_index = trip.service_index;
      f.direction = !trip.direction_id ? 2 : static_cast<std::uint8_t>(std::min<std::uint32_t>(*trip.direction_id, 2));
    }
    if (type) {
      f.route_type = *type;
      f.has_route_type = true;
    }
    if (trip.headsign_index != 0 && !k2::interned_text(lookup.trip_headsigns, trip.headsign_index).empty()) {
      f.headsign_index = trip.headsign_index;
    }
  }
  build_whitespace_joins(task, t);
  for (const k2::RouteRecord& route : feed.routes) {
    const bool short_name = route.route_short_name && !route.route_short_name->empty();
    t.route_labels.insert_or_assign(std::string_view(route.route_id), short_name
                                                                          ? std::string_view(*route.route_short_name)
                                                                          : std::string_view(route.route_id));
  }
}

void report_scattered_trips(Task& task) {
  ViewSet unsorted_trips;
  if (task.index.unsorted_seq) {
    for (const k2::UnsortedSeq& u : *task.index.unsorted_seq) unsorted_trips.insert(u.trip_id);
  }
  struct Scattered {
    std::string_view trip_id;
    std::uint32_t first_line;
    std::uint32_t last_line;
  };
  // Adjacency counts the records kept: a blank row or repeated header between two rows does not part them.
  const std::vector<std::uint64_t>* dropped = task.index.stop_times_index ? &task.stop_times().dropped_lines : nullptr;
  const auto ordinal = [&](std::uint64_t line) {
    if (!dropped) return line;
    return line -
           static_cast<std::uint64_t>(std::lower_bound(dropped->begin(), dropped->end(), line) - dropped->begin());
  };
  // The trips are looked at in parts on the pool; no two trips share a first line, so the sort below leaves
  // one order whichever part found them.
  const auto& runs = task.index.trip_runs;
  constexpr std::size_t kTripsPerPart = 4096;
  const std::size_t parts = (runs.size() + kTripsPerPart - 1) / kTripsPerPart;
  std::vector<std::vector<Scattered>> found(parts);
  run_on_pool(parts, [&](std::size_t part) {
    const std::size_t end = std::min(runs.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < end; ++k) {
      const auto& [trip_id, rows] = runs[k];
      if (rows.size() < 2 || (!unsorted_trips.empty() && unsorted_trips.contains(trip_id))) continue;
      std::uint32_t lo = std::numeric_limits<std::uint32_t>::max(), hi = 0;
      task.feed.stop_times.each_line(rows, [&](std::uint32_t line) {
        lo = std::min(lo, line);
        hi = std::max(hi, line);
      });
      if (rows.size() == ordinal(hi) - ordinal(lo) + 1) continue;
      found[part].push_back({trip_id, lo, hi});
    }
  });
  std::vector<Scattered> scattered;
  for (const auto& list : found) scattered.insert(scattered.end(), list.begin(), list.end());
  std::sort(scattered.begin(), scattered.end(),
            [](const Scattered& a, const Scattered& b) { return a.first_line < b.first_line; });
  std::uint64_t built = 0;
  for (const Scattered& s : scattered) {
    // Past the cap without texts: every finding is folded into the feed's aggregate, which reads its trip.
    const bool worded = ++built <= kNoticeCap;
    const auto first = [&] { return std::to_string(s.first_line); };
    const auto last = [&] { return std::to_string(s.last_line); };
    const LazyArg lines[] = {{"first_line", first}, {"last_line", last}};
    add_at(task.findings, {.type = EntityType::Trip, .id = s.trip_id, .file = "stop_times.txt", .line = s.first_line},
           {.rule = "STM_036",
            .field = "stop_sequence",
            .observed = [&] { return worded ? NoticeText(i18n::turkish::kScatteredRows) : NoticeText(); },
            .expected = [&] { return worded ? NoticeText(i18n::turkish::kGroupedByTrip) : NoticeText(); },
            .form = worded ? "STM_036.scattered" : "",
            .lazy_args = lines});
  }
}

void walk_trip(Task& task, std::uint32_t run, std::span<const double> along_km) {
  TripContext trip = make_trip_context(task, run);
  const std::span<const k2::StopTimeRow> rows = trip.rows;
  if (!task.counting) departure_before_arrival(task, trip);
  trip_duration_rules(task, trip);
  if (!task.counting) {
    collect_repeated_times(task, trip);
    times_backwards(task, trip);
  }
  task.row_coords.clear();
  for (const k2::StopTimeRow& row : rows) task.row_coords.push_back(row_coords(task, row));
  trip.row_coords = task.row_coords;
  trip.along_km = along_km;
  if (const PatternGeometry* patterns = task.patterns; patterns && !patterns->first_km.empty()) {
    const std::uint32_t pattern = patterns->patterns->of_run[run];
    trip.straight_km = std::span<const double>(patterns->km).subspan(patterns->first_km[pattern], rows.size() - 1);
    trip.extent_km = patterns->extent_km[pattern];
  }
  trip_geometry_rules(task, trip);
}

std::optional<LatLon> row_coords(const Task& task, const k2::StopTimeRow& row) {
  const std::vector<std::optional<LatLon>>& by_index = task.index.stops.coords_by_stop_index();
  if (row.stop_index < by_index.size()) return by_index[row.stop_index];
  return task.index.stops.coords(row_stop_id(task.stop_times(), row));
}

namespace {

// The runs walked, by their place in the index's trip_runs.
using TripRuns = std::span<const std::uint32_t>;

// The shapes of the trips that have points and lengths to measure along, numbered, and each trip's number
// (kNoShapeNumber for none). A shape goes by the address of its text in the trips' shape_id table, which every
// trip naming it shares.
std::vector<ShapeRef> number_trip_shapes(const Task& task, const ViewSet& rail_shape_ids, TripRuns trips,
                                         std::vector<std::uint32_t>& shape_of_trip) {
  std::vector<ShapeRef> refs;
  boost::unordered_flat_map<const char*, std::uint32_t> numbers;
  for (const k2::CompactString& text : task.feed.trip_lookup.shape_ids) {
    const std::string_view shape_id(text);
    auto line = task.shapes.find(shape_id);
    if (line == task.shapes.end() || line->second.points.size() < 2) continue;
    numbers.emplace(shape_id.data(), static_cast<std::uint32_t>(refs.size()));
    const double limit_m = rail_shape_ids.contains(shape_id) ? task.config.stop_far_from_shape_m_rail
                                                             : task.config.stop_far_from_shape_m;
    refs.push_back({&line->second, limit_m / 1000.0});
  }
  shape_of_trip.assign(trips.size(), kNoShapeNumber);
  constexpr std::size_t kPerPart = 4096;
  run_on_pool((trips.size() + kPerPart - 1) / kPerPart, [&](std::size_t part) {
    for (std::size_t k = part * kPerPart, end = std::min(trips.size(), (part + 1) * kPerPart); k < end; ++k) {
      const std::optional<std::string_view>& shape = task.index.trip_run_shapes[trips[k]];
      if (!shape || shape->empty()) continue;
      if (auto number = numbers.find(shape->data()); number != numbers.end()) {
        shape_of_trip[k] = number->second;
      }
    }
  });
  return refs;
}

// Each walked trip's segment lengths along its shape: the stops of each distinct stop pattern fitted to the shape
// once, for every trip of the pattern, shape by shape on the pool.
SegmentFits fit_trips_on_shapes(const std::vector<ShapeRef>& refs, TripRuns trips,
                                const std::vector<std::uint32_t>& shape_of_trip,
                                const std::vector<std::optional<LatLon>>& coords_by_stop, const K6Index& index,
                                const std::vector<std::uint32_t>& pattern_of_run) {
  // The trips of each shape, grouped by a count of each shape's trips.
  std::vector<std::uint32_t> starts(refs.size() + 1, 0);
  for (std::uint32_t s : shape_of_trip)
    if (s != kNoShapeNumber) ++starts[s + 1];
  for (std::size_t s = 1; s < starts.size(); ++s) starts[s] += starts[s - 1];
  std::vector<std::uint32_t> trips_of_shape(starts.back());
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t k = 0; k < shape_of_trip.size(); ++k)
      if (shape_of_trip[k] != kNoShapeNumber) {
        trips_of_shape[next[shape_of_trip[k]]++] = static_cast<std::uint32_t>(k);
      }
  }
  constexpr std::size_t kShapesPerPart = 8;
  SegmentFits fits;
  fits.of_trip.assign(trips.size(), {});
  fits.lengths.resize((refs.size() + kShapesPerPart - 1) / kShapesPerPart);
  run_on_pool(fits.lengths.size(), [&](std::size_t part) {
    std::vector<double>& lengths = fits.lengths[part];
    // The places of the stops on the shape at hand, found when a pattern first calls at them.
    struct StopPlaces {
      std::uint32_t stamp = 0;
      std::uint32_t first = 0;
      std::uint32_t count = 0;
    };
    std::vector<StopPlaces> of_stop(coords_by_stop.size());
    std::vector<ShapePlace> places;
    std::vector<ShapePlace> found;
    std::vector<std::span<const ShapePlace>> rows;
    std::vector<double> along;
    std::vector<double> turn_backs;
    StopFitScratch scratch;
    // Where the lengths of a stop pattern on the shape at hand start, by the pattern's number.
    boost::unordered_flat_map<std::uint32_t, std::uint32_t> patterns;
    const std::size_t end = std::min(refs.size(), (part + 1) * kShapesPerPart);
    for (std::size_t s = part * kShapesPerPart; s < end; ++s) {
      const auto stamp = static_cast<std::uint32_t>(s + 1);
      const ShapeLine& line = *refs[s].line;
      places.clear();
      patterns.clear();
      if (starts[s] < starts[s + 1]) shape_turn_backs(line.points, line.cum_km, turn_backs);
      for (std::uint32_t i = starts[s]; i < starts[s + 1]; ++i) {
        const std::uint32_t k = trips_of_shape[i];
        const std::span<const k2::StopTimeRow> trip_rows = index.trip_runs[trips[k]].second;
        const auto [known, fresh] = patterns.try_emplace(pattern_of_run[trips[k]], 0);
        if (!fresh) {
          fits.of_trip[k] = {static_cast<std::uint32_t>(part), known->second};
          continue;
        }
        for (const k2::StopTimeRow& row : trip_rows) {
          const std::uint32_t stop = row.stop_index;
          if (stop >= coords_by_stop.size() || !coords_by_stop[stop] || of_stop[stop].stamp == stamp) continue;
          const LatLon& at = *coords_by_stop[stop];
          stop_places_on_shape(line.points, line.cum_km, line.grid, at.lat, at.lon, refs[s].limit_km, found);
          of_stop[stop] = {stamp, static_cast<std::uint32_t>(places.size()), static_cast<std::uint32_t>(found.size())};
          places.insert(places.end(), found.begin(), found.end());
        }
        rows.clear();
        for (const k2::StopTimeRow& row : trip_rows) {
          const std::uint32_t stop = row.stop_index;
          if (stop >= coords_by_stop.size() || !coords_by_stop[stop]) {
            rows.emplace_back();
            continue;
          }
          rows.push_back(std::span<const ShapePlace>(places).subspan(of_stop[stop].first, of_stop[stop].count));
        }
        fit_stops_on_shape(rows, refs[s].limit_km, turn_backs, scratch, along);
        const auto offset = static_cast<std::uint32_t>(lengths.size());
        lengths.insert(lengths.end(), along.begin(), along.end());
        known->second = offset;
        fits.of_trip[k] = {static_cast<std::uint32_t>(part), offset};
      }
    }
  });
  return fits;
}

// The patterns' lengths are kept only while the patterns have at most this share of the walked trips' segments: a
// feed whose trips hardly repeat their stops would hold a length by the row for little.
constexpr std::size_t kMeasuredShareDivisor = 2;

// The stop patterns of the runs, and unless they are hardly repeated, each one's straight segment lengths and
// extent, measured on the pool as the walk would measure them on each of its trips.
PatternGeometry measure_patterns(const Task& task, TripRuns trips, SharedStopPatterns* shared) {
  const auto& runs = task.index.trip_runs;
  PatternGeometry out;
  out.patterns = stop_patterns_of(shared, runs);
  const StopPatterns& patterns = *out.patterns;
  std::size_t segments = 0;
  std::size_t walked = 0;
  for (const std::uint32_t run : trips) walked += runs[run].second.size() - 1;
  std::vector<std::size_t> first(patterns.count + 1, 0);
  for (std::uint32_t p = 0; p < patterns.count; ++p) {
    first[p] = segments;
    segments += std::max<std::size_t>(runs[patterns.first_runs[p]].second.size(), 1) - 1;
  }
  first[patterns.count] = segments;
  if (segments * kMeasuredShareDivisor > walked || segments > std::numeric_limits<std::uint32_t>::max()) return out;
  out.first_km.assign(first.begin(), first.end());
  out.km.assign(segments, std::numeric_limits<double>::quiet_NaN());
  out.extent_km.assign(patterns.count, std::numeric_limits<double>::quiet_NaN());
  constexpr std::size_t kPatternsPerPart = 64;
  run_on_pool((patterns.count + kPatternsPerPart - 1) / kPatternsPerPart, [&](std::size_t part) {
    std::vector<std::optional<LatLon>> coords;
    const std::size_t end = std::min<std::size_t>(patterns.count, (part + 1) * kPatternsPerPart);
    for (std::size_t p = part * kPatternsPerPart; p < end; ++p) {
      const std::span<const k2::StopTimeRow> rows = runs[patterns.first_runs[p]].second;
      coords.clear();
      for (const k2::StopTimeRow& row : rows) coords.push_back(row_coords(task, row));
      out.extent_km[p] = stops_extent_km(coords);
      for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        if (!coords[i] || !coords[i + 1]) continue;
        out.km[first[p] + i] = stops_km(task, rows[i].stop_index, rows[i + 1].stop_index, *coords[i], *coords[i + 1]);
      }
    }
  });
  return out;
}

// A part of the walk ends at this many trips, or at its share of the rows: enough that a part's own caches and
// tallies cost little against its trips, and few enough rows that a feed of a few thousand long trips still has a
// part for every worker. Its tallies are joined one part after another, so a large feed is cut by its trips alone.
constexpr std::size_t kTripsPerPart = 512;
constexpr std::size_t kLeastRowsPerPart = 4096;
constexpr std::size_t kRowParts = 64;
// How many trips ahead of the walk a trip's first rows are asked for: the runs lie in the order of a trip_id map, not
// of the rows, and each trip's first read otherwise waited on memory.
constexpr std::size_t kTripsAhead = 4;

// Where each part of the walk starts in `trips`, and the end; by trips and rows alone, never by the workers.
std::vector<std::size_t> walk_parts(const K6Index& index, TripRuns trips) {
  std::size_t total = 0;
  for (const std::uint32_t run : trips) total += index.trip_runs[run].second.size();
  const std::size_t rows_per_part = std::max(kLeastRowsPerPart, total / kRowParts);
  std::vector<std::size_t> starts{0};
  std::size_t rows = 0;
  for (std::size_t k = 0; k < trips.size(); ++k) {
    if (k - starts.back() == kTripsPerPart || rows >= rows_per_part) {
      starts.push_back(k);
      rows = 0;
    }
    rows += index.trip_runs[trips[k]].second.size();
  }
  starts.push_back(trips.size());
  return starts;
}

}  // namespace

void walk_trips(Task& task, const ViewSet& rail_shape_ids, SharedStopPatterns* shared_patterns) {
  const auto& runs = task.index.trip_runs;
  std::vector<std::uint32_t> trips;
  trips.reserve(runs.size());
  for (std::size_t run = 0; run < runs.size(); ++run) {
    if (runs[run].second.size() >= 2) trips.push_back(static_cast<std::uint32_t>(run));
  }
  const auto& intern = task.stop_times().stop_intern;
  const std::vector<std::optional<LatLon>>& coords_by_stop = task.index.stops.coords_by_stop_index();
  std::vector<double> cos_lat_by_stop(intern.size(), 0.0);
  for (std::size_t i = 0; i < std::min(intern.size(), coords_by_stop.size()); ++i) {
    if (coords_by_stop[i]) cos_lat_by_stop[i] = std::cos(coords_by_stop[i]->lat * geo::kDegToRad);
  }
  task.coords_by_stop = &coords_by_stop;
  task.cos_lat_by_stop = &cos_lat_by_stop;
  const PatternGeometry patterns = measure_patterns(task, trips, shared_patterns);
  std::vector<std::uint32_t> shape_of_trip;
  const std::vector<ShapeRef> shape_refs = number_trip_shapes(task, rail_shape_ids, trips, shape_of_trip);
  const SegmentFits fits = fit_trips_on_shapes(shape_refs, trips, shape_of_trip, coords_by_stop, task.index,
                                               patterns.patterns->of_run);
  const std::vector<std::size_t> bounds = walk_parts(task.index, trips);
  const std::size_t parts = bounds.size() - 1;
  struct Part {
    Part() { findings.fold("STM_008", backward_steps); }
    NoticeList notices;
    NoticeSink findings{kK6Findings, notices};
    // A trip's backward time steps after its first are counted on it: its aggregate shows only the first.
    EntityRunFolding backward_steps{0};
  };
  std::vector<Part> results(parts);
  std::vector<std::optional<Task>> tasks(parts);
  // The parts' findings join in part order: a part stops building a rule's once the parts before it found its share.
  // A feed whose walk finds little is walked once. Past kFloodFindings built, the walk is a flood (a random feed has
  // a fast segment on most rows, and parts walked at once would each build the first of theirs while the share still
  // looked large): it stops, takes back what it told the run, and walks again, the parts first only counting, so that
  // before any finding is built the run knows how many each rule has and each part how many the parts before it have.
  // (As many as the list could hold, when a lowered cap makes that fewer.)
  const std::size_t kFloodFindings = static_cast<std::size_t>(std::min<std::uint64_t>(16384, notice_build_limit()));
  std::atomic<std::size_t> built{0};
  std::atomic<bool> flood{false};
  const auto walk = [&](SharedCapGate& gate, bool counting, bool watched) {
    run_on_pool(parts, [&](std::size_t p) {
      NoticeBudget& budget = results[p].findings.budget();
      budget.share(&gate, p);
      budget.count_only(counting);
      Task& part = tasks[p].emplace(Task{.feed = task.feed,
                                         .config = task.config,
                                         .index = task.index,
                                         .shapes = task.shapes,
                                         .findings = results[p].findings,
                                         .tables = task.tables,
                                         .coords_by_stop = &coords_by_stop,
                                         .cos_lat_by_stop = &cos_lat_by_stop,
                                         .patterns = &patterns,
                                         .counting = counting});
      results[p].findings.fold("STM_007", part.departures_before_arrivals);
      std::size_t segments = 0;
      for (std::size_t k = bounds[p]; k < bounds[p + 1]; ++k) segments += runs[trips[k]].second.size() - 1;
      part.straight_km_cache.size_for(segments);
      std::size_t told = 0;
      for (std::size_t k = bounds[p]; k < bounds[p + 1]; ++k) {
        if (watched) {
          if (flood.load(std::memory_order_relaxed)) break;
          const std::size_t now = results[p].notices.size();
          if (built.fetch_add(now - told, std::memory_order_relaxed) + now - told > kFloodFindings) {
            flood.store(true, std::memory_order_relaxed);
          }
          told = now;
        }
        if (k + kTripsAhead < bounds[p + 1]) prefetch_first_rows(runs[trips[k + kTripsAhead]].second);
        walk_trip(part, trips[k], fits.of(k, task.index.trip_runs[trips[k]].second.size()));
      }
      part.straight_km_cache = {};
      budget.share(nullptr, 0);
      if (counting) tasks[p].reset();
    });
  };
  {
    SharedCapGate gate;
    walk(gate, false, true);
  }
  if (flood.load()) {
    for (Part& part : results) part.findings.budget().withdraw();
    std::vector<Part>(parts).swap(results);
    for (auto& part : tasks) part.reset();
    SharedCapGate gate;
    walk(gate, true, false);
    walk(gate, false, false);
  }
  for (std::size_t p = 0; p < parts; ++p) {
    Task& part = *tasks[p];
    results[p].findings.unfold("STM_007");
    task.findings.add_all(results[p].findings);
    part.departures_before_arrivals.place(task.pending_departure_before_arrival);
    join_route_tallies(task, part);
    tasks[p].reset();
  }
  task.coords_by_stop = nullptr;
  task.cos_lat_by_stop = nullptr;
}

void flush_departure_before_arrival(Task& task) {
  NoticeList& pending = task.pending_departure_before_arrival;
  if (pending.size() <= 50) {
    std::move(pending.begin(), pending.end(), std::back_inserter(task.findings.list()));
    pending.clear();
    return;
  }
  std::vector<std::string_view> examples;
  examples.reserve(pending.size());
  for (const Notice& n : pending) examples.push_back(n.entity_id ? std::string_view(*n.entity_id) : "");
  std::partial_sort(examples.begin(), examples.begin() + 5, examples.end());
  std::string joined;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i > 0) joined += ", ";
    joined += examples[i];
  }
  const std::string count = std::to_string(pending.size());
  pending.clear();
  if (Notice* n = raise_at(task.findings, {.file = "stop_times.txt"},
                           {.rule = "STM_007.summary", .field = "departure_time", .observed = count})) {
    n->details = Details{{"affected_rows", count}, {"example_trips", std::move(joined)}};
  }
}

}  // namespace speed_duration

NoticeList speed_and_duration(const FeedTables& feed, const ValidationConfig& config, const K6Index& index,
                              const ShapeIndex& shapes, const ViewSet& rail_shape_ids, SharedStopPatterns* patterns) {
  StageTimer timer("K6::speed_and_duration");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  speed_duration::Tables tables;
  speed_duration::Task task{
      .feed = feed, .config = config, .index = index, .shapes = shapes, .findings = findings, .tables = tables};
  // The setup fills the tables and the scattered-trip check reads none of them, so the two run at once. The shapes'
  // setup keeps its timer line, though their lengths now come measured with the shape index.
  long long setup_ms = 0;
  run_side_by_side(
      [&] {
        const auto start = std::chrono::steady_clock::now();
        speed_duration::build_tables(task, tables);
        setup_ms = StageTimer::ms_since(start);
      },
      [&] { speed_duration::report_scattered_trips(task); });
  StageTimer::report("K6::sd::setup", setup_ms);
  StageTimer::report("K6::sd::shape_setup", 0);
  {
    StageTimer loop("K6::sd::loop");
    speed_duration::walk_trips(task, rail_shape_ids, patterns);
  }
  speed_duration::emit_route_findings(task);
  speed_duration::flush_departure_before_arrival(task);
  return notices;
}

}  // namespace quellard::k6
