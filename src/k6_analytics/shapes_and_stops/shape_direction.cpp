// Shapes against the order of their trips' stops: shapes drawn backwards (SHP_016), stops stepping back along
// the shape (SHP_017) and shape ends away from every trip's terminal stops (SHP_014).
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/worker_pool.hpp"
#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/prefetch.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::shapes_and_stops {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A shape whose ends lie within 1 km and within a tenth of its length has no usable direction.
bool is_closed_shape(const ShapeLine& line) {
  const double d = line.ends_km;
  return d < 1.0 && d < 0.1 * line.cum_km.back();
}

// Where a stop projects onto a shape, in the stop's flat frame.
struct StopProjection {
  double best_d2 = kInf;
  double best_pos = 0.0;
  double near_start_d2 = kInf;
};

StopProjection project_stop(std::span<const LatLon> points, const std::vector<double>& cum, double length_km,
                            LatLon stop) {
  const double kx = flat_frame_kx(stop.lat);
  auto x_of = [&](const LatLon& p) { return (p.lon - stop.lon) * kx; };
  auto y_of = [&](const LatLon& p) { return (p.lat - stop.lat) * kKmPerDegree; };
  StopProjection r;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double ax = x_of(points[i - 1]), ay = y_of(points[i - 1]);
    const double dx = x_of(points[i]) - ax, dy = y_of(points[i]) - ay;
    const double len2 = dx * dx + dy * dy;
    double t = 0.0;
    if (!(len2 < 1e-12)) t = std::clamp((-ax * dx - ay * dy) / len2, 0.0, 1.0);
    const double px = ax + t * dx, py = ay + t * dy;
    const double d2 = px * px + py * py;
    const double pos = cum[i - 1] + t * (cum[i] - cum[i - 1]);
    if (d2 < r.best_d2) {
      r.best_d2 = d2;
      r.best_pos = pos;
    }
    if (pos < 0.1 * length_km && d2 < r.near_start_d2) r.near_start_d2 = d2;
  }
  return r;
}

std::uint32_t sequence_or_zero(const k2::StopTimeRow& row) {
  return row.stop_sequence == k2::kNoSequence ? 0u : row.stop_sequence;
}

// The trip's rows in stop_sequence order, an absent sequence counting as 0; equal keys keep the index's order.
void order_rows(std::span<const k2::StopTimeRow> rows, std::vector<const k2::StopTimeRow*>& ordered) {
  ordered.clear();
  for (const k2::StopTimeRow& row : rows) ordered.push_back(&row);
  auto by_sequence = [](const k2::StopTimeRow* a, const k2::StopTimeRow* b) {
    return sequence_or_zero(*a) < sequence_or_zero(*b);
  };
  if (!std::is_sorted(ordered.begin(), ordered.end(), by_sequence)) {
    std::stable_sort(ordered.begin(), ordered.end(), by_sequence);
  }
}

// Farther than this from a shape, a stop's nearest point on it says nothing of the trip's direction.
constexpr double kJudgedStopKm = 0.5;

enum class Direction : std::uint8_t { Unknown, Forward, Backward };

// Which way a trip runs along its shape: the way most steps between its consecutive stops go, their nearest
// points compared; on a tie, the way from the first such stop to the last. A trip that starts late on the shape
// and runs on (a short working) is forward, however far along its first stop lies.
Direction trip_direction(std::span<const std::optional<double>> positions) {
  int balance = 0;
  std::optional<double> first, last;
  for (const std::optional<double>& pos : positions) {
    if (!pos) continue;
    if (last) balance += (*pos > *last) - (*pos < *last);
    if (!first) first = pos;
    last = pos;
  }
  if (balance == 0 && first) balance = (*last > *first) - (*last < *first);
  return balance > 0 ? Direction::Forward : balance < 0 ? Direction::Backward : Direction::Unknown;
}

}  // namespace

ShapeOrderMaps prepare_shape_order(const Inputs& in) {
  ShapeOrderMaps order;
  const std::size_t shape_count = in.feed.trip_lookup.shape_ids.size();
  order.any_trip_shape = std::any_of(in.feed.trips.begin(), in.feed.trips.end(), [&](const k2::TripRecord& trip) {
    return trip.shape_index != 0 && trip.shape_index < shape_count;
  });
  return order;
}

void order_runs_by_trip_id(Task& t) {
  if (t.order.any_trip_shape) t.order.runs_in_id_order = runs_in_trip_id_order(t.in.index.trip_runs);
}

void check_reversed_shapes(Task& t) {
  if (!t.order.any_trip_shape) return;
  struct Candidate {
    std::string route_ref{};
    std::string trip_id{};
    std::string first_stop_id{};
    double earliest_km = kInf;
    double length_km = 0.0;
  };
  ViewSet not_reversed;
  ViewMap<Candidate> candidates;
  // Trips of one shape mostly share their stops: project each (shape, stop) once.
  ViewPairMap<StopProjection> projections;
  std::vector<const k2::StopTimeRow*> ordered;
  std::vector<std::optional<double>> positions;
  for (const std::uint32_t run : t.order.runs_in_id_order) {
    const auto& [trip_id, rows] = t.in.index.trip_runs[run];
    const std::optional<std::string_view>& shape = t.in.index.trip_run_shapes[run];
    if (!shape) continue;
    const std::string_view shape_id = *shape;
    // A trip that does not run against its shape clears the shape for good: its later trips change nothing.
    if (not_reversed.contains(shape_id)) continue;
    auto line = t.in.shapes.find(shape_id);
    if (line == t.in.shapes.end() || line->second.points.size() < 2) continue;
    const std::vector<LatLon>& points = line->second.points;
    const std::vector<double>& cum = line->second.cum_km;
    const double length = cum.back();
    if (!(length > 0.1)) continue;
    if (rows.empty() || is_closed_shape(line->second)) continue;
    const std::string_view stop_id = row_stop_id(t.in.feed.stop_times, rows.front());
    const std::optional<LatLon> coords = t.in.index.stops.coords(stop_id);
    if (!coords) continue;

    auto cached = projections.find(ViewPair(shape_id, stop_id));
    if (cached == projections.end()) {
      cached = projections.emplace(ViewPair(shape_id, stop_id), project_stop(points, cum, length, *coords)).first;
    }
    // A copy: the projections of the trip's other stops, added below, may move the map's entries.
    const StopProjection p = cached->second;
    const double dmin = std::sqrt(p.best_d2);
    if (dmin > kJudgedStopKm) {
      not_reversed.insert(shape_id);
      continue;
    }
    if (std::isfinite(p.near_start_d2) && std::sqrt(p.near_start_d2) - dmin < 0.05) {
      not_reversed.insert(shape_id);
      continue;
    }
    // Its first stop lies late on the shape: whether the trip runs against the shape is told by all its stops.
    order_rows(rows, ordered);
    positions.clear();
    for (const k2::StopTimeRow* row : ordered) {
      const std::string_view id = row_stop_id(t.in.feed.stop_times, *row);
      const std::optional<LatLon> at = t.in.index.stops.coords(id);
      if (!at) {
        positions.emplace_back();
        continue;
      }
      auto known = projections.find(ViewPair(shape_id, id));
      if (known == projections.end()) {
        known = projections.emplace(ViewPair(shape_id, id), project_stop(points, cum, length, *at)).first;
      }
      const StopProjection& q = known->second;
      positions.push_back(std::sqrt(q.best_d2) > kJudgedStopKm ? std::nullopt : std::optional(q.best_pos));
    }
    const Direction direction = trip_direction(positions);
    if (direction == Direction::Forward) not_reversed.insert(shape_id);
    if (direction != Direction::Backward) continue;
    Candidate& c = candidates.try_emplace(shape_id, Candidate{.length_km = length}).first->second;
    if (p.best_pos < c.earliest_km) {
      c.earliest_km = p.best_pos;
      c.route_ref = run_route(t.in, run).value_or(trip_id);
      c.trip_id = trip_id;
      c.first_stop_id = stop_id;
    }
  }

  std::vector<std::string_view> shapes;
  shapes.reserve(candidates.size());
  for (const auto& [shape_id, c] : candidates) shapes.push_back(shape_id);
  std::sort(shapes.begin(), shapes.end());
  for (std::string_view shape_id : shapes) {
    if (not_reversed.contains(shape_id)) continue;
    const Candidate& c = candidates.at(shape_id);
    if (!std::isfinite(c.earliest_km) || !(c.earliest_km > 0.5 * c.length_km)) continue;
    t.order.reversed_shapes.insert(shape_id);
    if (Notice* n = raise_at(t.findings, {.type = EntityType::Shape, .id = shape_id, .file = "trips.txt"},
                             {.rule = "SHP_016",
                              .field = "shape_id",
                              .observed = shape_id,
                              .args = {{"route", c.route_ref},
                                       {"nearest_m", fixed(c.earliest_km * 1000.0, 0)},
                                       {"length_m", fixed(c.length_km * 1000.0, 0)}}})) {
      n->set_detail("first_stop", c.first_stop_id);
      n->set_detail("trip_id", c.trip_id);
    }
  }
}

namespace {

// A shape of the trips, once: its line; none where the trips of the shape are skipped.
struct ShapeRef {
  std::string_view id;
  const ShapeLine* line = nullptr;
  std::span<const double> cum{};
  bool skipped = true;  // closed or drawn backwards: no finding, whatever the order of its stops
};

constexpr std::uint32_t kNoShape = std::numeric_limits<std::uint32_t>::max();

// The shapes of the trips, numbered in order of first use, and by the trip's place in runs_in_id_order the number
// of its shape (kNoShape for a trip without a shape line).
struct TripShapes {
  std::vector<ShapeRef> shapes{};
  std::vector<std::uint32_t> shape_of_trip{};
};

TripShapes number_trip_shapes(const Task& t) {
  const auto& trips = t.order.runs_in_id_order;
  TripShapes out{.shape_of_trip = std::vector<std::uint32_t>(trips.size(), kNoShape)};
  ViewMap<std::uint32_t> shape_numbers;
  for (std::size_t at = 0; at < trips.size(); ++at) {
    const std::optional<std::string_view>& shape = t.in.index.trip_run_shapes[trips[at]];
    if (!shape) continue;
    auto [number, added] = shape_numbers.try_emplace(*shape, static_cast<std::uint32_t>(out.shapes.size()));
    if (added) {
      ShapeRef ref{.id = *shape};
      auto line = t.in.shapes.find(*shape);
      if (line != t.in.shapes.end() && line->second.points.size() >= 2) {
        ref.line = &line->second;
        ref.cum = line->second.cum_km;
        ref.skipped = is_closed_shape(line->second) || t.order.reversed_shapes.contains(*shape);
      }
      out.shapes.push_back(ref);
    }
    if (out.shapes[number->second].line) out.shape_of_trip[at] = number->second;
  }
  return out;
}

// Coordinates by interned stop; the last slot stands for a row without a stop.
const std::vector<std::optional<LatLon>>& interned_stop_coords(const Task& t) {
  return t.in.index.stops.coords_by_stop_index();
}

// A trip whose stops step back along its shape and do not recover: its place in runs_in_id_order, the place of
// the stop in its ordered rows, and the two positions.
struct Backward {
  std::size_t at;
  std::size_t k;
  double pos;
  double prev;
};

// The first step back of more than 500 m along the shape numbered `shape_number` of the trip at `at`, whose rows
// are `ordered`, when none of the next three stops recovers; positions are taken from shape_dist_traveled when
// every row gives one (in km, or in metres when they run far past the shape's length), else from the stops'
// coordinates, cached in `positions` by (shape, stop) number.
std::optional<Backward> unrecovered_backward_step(const k2::StopTimesIndex& stop_times, std::size_t at,
                                                  const ShapeRef& shape, std::uint32_t shape_number,
                                                  std::span<const std::optional<LatLon>> coords_of,
                                                  std::span<const k2::StopTimeRow* const> ordered,
                                                  boost::unordered_flat_map<std::uint64_t, double>& positions) {
  const std::size_t with_dist = static_cast<std::size_t>(
      std::count_if(ordered.begin(), ordered.end(),
                    [&](const k2::StopTimeRow* r) { return !std::isnan(stop_times.shape_dist(*r)); }));
  const bool distance_mode = with_dist == ordered.size();
  if (!distance_mode && with_dist != 0) return std::nullopt;
  double scale = 1.0;
  if (distance_mode) {
    double largest = 0.0;
    for (const k2::StopTimeRow* r : ordered)
      largest = std::max(largest, static_cast<double>(stop_times.shape_dist(*r)));
    if (largest > 100.0 * shape.cum.back()) scale = 0.001;
  }
  const auto no_stop = static_cast<std::uint32_t>(coords_of.size() - 1);
  // Position along the shape in km; none for a stop without coordinates in projection mode.
  auto position = [&](const k2::StopTimeRow& row) -> std::optional<double> {
    if (distance_mode) return static_cast<double>(stop_times.shape_dist(row)) * scale;
    const std::uint32_t stop = row.stop_index < no_stop ? row.stop_index : no_stop;
    const std::optional<LatLon>& coords = coords_of[stop];
    if (!coords) return std::nullopt;
    const std::uint64_t key = std::uint64_t{shape_number} << 32 | stop;
    auto cached = positions.find(key);
    if (cached == positions.end()) {
      cached = positions
                   .emplace(key,
                            locate_on_shape(shape.line->points, shape.cum, shape.line->grid, coords->lat, coords->lon))
                   .first;
    }
    return cached->second;
  };

  double prev = -1.0;
  std::optional<std::size_t> backward;
  double backward_pos = 0.0;
  for (std::size_t k = 0; k < ordered.size(); ++k) {
    const std::optional<double> pos = position(*ordered[k]);
    if (!pos) continue;
    if (prev - 0.5 > *pos) {
      backward = k;
      backward_pos = *pos;
      break;
    }
    prev = std::max(prev, *pos);
  }
  if (!backward) return std::nullopt;
  const std::size_t k = *backward;
  const std::size_t after_end = std::min(ordered.size(), k + 4);
  for (std::size_t j = k + 1; j < after_end; ++j) {
    if (position(*ordered[j]).value_or(0.0) > prev) return std::nullopt;
  }
  return Backward{at, k, backward_pos, prev};
}

// first_same_trips where no row gives a distance: a trip whose rows all have a stop_sequence lies in the order of
// its sequences as the index keeps it, so what it finds follows from its shape and its stop pattern alone. A trip
// with a row without one is its own first: its rows are put in another order, and a trip walked again finds only
// what the first one found.
std::vector<std::uint32_t> first_same_patterns(const Task& t, const TripShapes& trip_shapes) {
  const auto& trips = t.order.runs_in_id_order;
  const auto& runs = t.in.index.trip_runs;
  const std::shared_ptr<const StopPatterns> shared = stop_patterns_of(t.in.patterns, runs);
  const std::vector<std::uint32_t>& pattern_of = shared->of_run;
  // Whether each run ends on a row with a sequence, read in the order the runs lie in memory.
  std::vector<std::uint8_t> sequenced(runs.size());
  constexpr std::size_t kPerPart = 8192;
  run_on_pool((runs.size() + kPerPart - 1) / kPerPart, [&](std::size_t part) {
    for (std::size_t k = part * kPerPart, end = std::min(runs.size(), (part + 1) * kPerPart); k < end; ++k) {
      const K6Index::Run rows = runs[k].second;
      sequenced[k] = !rows.empty() && rows.back().stop_sequence != k2::kNoSequence;
    }
  });
  std::vector<std::uint32_t> first(trips.size());
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> first_of;
  for (std::size_t at = 0; at < trips.size(); ++at) {
    const std::uint32_t shape = trip_shapes.shape_of_trip[at];
    first[at] = static_cast<std::uint32_t>(at);
    if (shape == kNoShape || !sequenced[trips[at]]) continue;
    const std::uint64_t key = std::uint64_t{shape} << 32 | pattern_of[trips[at]];
    first[at] = first_of.try_emplace(key, static_cast<std::uint32_t>(at)).first->second;
  }
  return first;
}

// For each trip of runs_in_id_order, the first trip on the same shape whose rows have the same stops, sequences and
// distances. A trip that repeats an earlier one steps back, if at all, where that one did, at a (shape, stop) pair
// already reported for it.
std::vector<std::uint32_t> first_same_trips(const Task& t, const TripShapes& trip_shapes) {
  const k2::StopTimesIndex& stop_times = t.in.feed.stop_times;
  const auto& trips = t.order.runs_in_id_order;
  const auto& runs = t.in.index.trip_runs;
  if (stop_times.shape_dists.empty()) return first_same_patterns(t, trip_shapes);
  const auto dist_bits = [&](const k2::StopTimeRow& row) {
    return std::bit_cast<std::uint32_t>(stop_times.shape_dist(row));
  };
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  return first_equal_items(
      trips.size(),
      [&](std::size_t at) {
        if (at + kRowsAhead < trips.size()) prefetch_rows(runs[trips[at + kRowsAhead]].second);
        const std::span<const k2::StopTimeRow> rows = runs[trips[at]].second;
        std::uint64_t h = 0xcbf29ce484222325ull ^ trip_shapes.shape_of_trip[at];
        for (const k2::StopTimeRow& row : rows) {
          h = (h ^ row.stop_index ^ std::uint64_t{dist_bits(row)} << 32) * kPrime;
          h = (h ^ row.stop_sequence) * kPrime;
        }
        return h ^ rows.size();
      },
      [&](std::uint32_t a, std::uint32_t b) {
        const std::span<const k2::StopTimeRow> x = runs[trips[a]].second, y = runs[trips[b]].second;
        return trip_shapes.shape_of_trip[a] == trip_shapes.shape_of_trip[b] &&
               std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [&](const k2::StopTimeRow& p, const k2::StopTimeRow& q) {
                            return p.stop_index == q.stop_index && p.stop_sequence == q.stop_sequence &&
                                   dist_bits(p) == dist_bits(q);
                          });
      });
}

// One SHP_017 for each (shape, stop) pair, for its first trip in the order of `found`.
void report_backward_steps(Task& t, const TripShapes& trip_shapes, const std::vector<std::vector<Backward>>& found) {
  const k2::StopTimesIndex& stop_times = t.in.feed.stop_times;
  const auto& trips = t.order.runs_in_id_order;
  const auto& runs = t.in.index.trip_runs;
  ViewPairSet reported;
  std::vector<const k2::StopTimeRow*> ordered;
  for (const std::vector<Backward>& list : found) {
    for (const Backward& b : list) {
      const std::uint32_t run = trips[b.at];
      const std::string_view trip_id = runs[run].first;
      const std::string_view shape_id = trip_shapes.shapes[trip_shapes.shape_of_trip[b.at]].id;
      order_rows(runs[run].second, ordered);
      const std::size_t k = b.k;
      const std::size_t after_end = std::min(ordered.size(), k + 4);
      const double prev = b.prev;
      const double backward_pos = b.pos;

      const k2::StopTimeRow& bad = *ordered[k];
      const std::string_view stop_id = row_stop_id(stop_times, bad);
      if (!reported.insert(ViewPair(shape_id, stop_id)).second) continue;

      auto ids = [&](std::size_t from, std::size_t to) {
        std::vector<std::string_view> out;
        for (std::size_t j = from; j < to; ++j) out.push_back(row_stop_id(stop_times, *ordered[j]));
        return fmt::format("{}", fmt::join(out, ","));
      };
      auto sequences = [&](std::size_t from, std::size_t to) {
        std::vector<std::uint32_t> out;
        for (std::size_t j = from; j < to; ++j) out.push_back(sequence_or_zero(*ordered[j]));
        return fmt::format("{}", fmt::join(out, ","));
      };
      const std::size_t before_start = k >= 3 ? k - 3 : 0;
      const std::string_view route_text = run_route(t.in, run).value_or(trip_id);
      const std::uint32_t sequence = sequence_or_zero(bad);
      const MessageArgs::Arg args[] = {{"route", route_text}, {"stop_id", stop_id}};
      // Written only for a finding the cap lets in.
      const auto time = [&] { return run_departure_text(t.in, run); };
      const auto label = [&] { return t.in.index.stops.name(stop_id).value_or(stop_id); };
      const auto position_m = [&] { return fixed(backward_pos * 1000.0, 0); };
      const auto previous_m = [&] { return fixed(prev * 1000.0, 0); };
      const LazyArg lazy_args[] = {
          {"dep_suffix", time}, {"stop_name", label}, {"position_m", position_m}, {"previous_m", previous_m}};
      // Scoped by its shape, not by its trip.
      if (Notice* n = t.findings.add({.rule = "SHP_017",
                                      .entity_type = EntityType::Trip,
                                      .entity_id = trip_id,
                                      .scope_key = shape_id,
                                      .file = "stop_times.txt",
                                      .line = t.in.feed.stop_times.line(bad),
                                      .field = "stop_sequence",
                                      .observed = [&] { return std::to_string(sequence); },
                                      .form = "SHP_017",
                                      .args = args,
                                      .lazy_args = lazy_args})) {
        n->set_detail("bad_stop", std::string(stop_id));
        n->set_detail("ctx_a", ids(k + 1, after_end));
        n->set_detail("ctx_b", ids(before_start, k));
        n->set_detail("seq_a", sequences(k + 1, after_end));
        n->set_detail("seq_b", sequences(before_start, k));
        n->set_detail("shape_id", std::string(shape_id));
      }
    }
  }
}

}  // namespace

void check_stop_order_along_shapes(Task& t) {
  if (!t.order.any_trip_shape) return;
  const k2::StopTimesIndex& stop_times = t.in.feed.stop_times;
  const auto& trips = t.order.runs_in_id_order;
  const auto& runs = t.in.index.trip_runs;
  const TripShapes trip_shapes = number_trip_shapes(t);
  const std::vector<std::optional<LatLon>>& coords_of = interned_stop_coords(t);
  const std::vector<std::uint32_t> first_same = first_same_trips(t, trip_shapes);

  // Trips in parts on the pool, each with its own cache of stop positions by (shape, stop) number; the findings
  // are made afterwards in trip order, since a (shape, stop) pair is reported only for its first trip.
  const std::size_t parts = std::min<std::size_t>(64, trips.size() / 64 + 1);
  std::vector<std::vector<Backward>> found(parts);
  run_on_pool(parts, [&](std::size_t part) {
    boost::unordered_flat_map<std::uint64_t, double> positions;
    std::vector<const k2::StopTimeRow*> ordered;
    for (std::size_t at = trips.size() * part / parts, last = trips.size() * (part + 1) / parts; at < last; ++at) {
      const std::uint32_t shape_number = trip_shapes.shape_of_trip[at];
      if (shape_number == kNoShape) continue;
      const ShapeRef& shape = trip_shapes.shapes[shape_number];
      if (shape.skipped || first_same[at] != at) continue;
      order_rows(runs[trips[at]].second, ordered);
      if (ordered.empty()) continue;
      if (auto b = unrecovered_backward_step(stop_times, at, shape, shape_number, coords_of, ordered, positions)) {
        found[part].push_back(*b);
      }
    }
  });
  report_backward_steps(t, trip_shapes, found);
}

void check_shape_ends(Task& t) {
  if (!t.order.any_trip_shape) return;
  struct Nearest {
    std::string_view stop_id;
    double distance_km = kInf;
    std::string_view trip_id;
    // The stop measured last: the trips of a shape mostly start and end at the same stops, and a stop measured
    // again is no nearer than the nearest so far.
    std::uint32_t last_stop = UINT32_MAX;
  };
  // Trips in parts on the pool, in the order of trip_runs; each part keeps per shape the first nearest stop it
  // met, and the parts are joined in order with the same strict comparison, so a tie keeps the earliest trip.
  // A stop goes by its place in the intern table, a shape by the address of its interned id.
  const auto& intern = t.in.feed.stop_times.stop_intern;
  const auto no_stop = static_cast<std::uint32_t>(intern.size());
  const std::vector<std::optional<LatLon>>& coords_of = interned_stop_coords(t);
  const auto& runs = t.in.index.trip_runs;
  const auto& run_shapes = t.in.index.trip_run_shapes;
  // A trip's end stops are those of its stop pattern, read from the pattern's first trip: the trips' own rows lie
  // in no order of the walk, and each read of them waited on memory.
  const std::shared_ptr<const StopPatterns> shared = stop_patterns_of(t.in.patterns, t.in.index.trip_runs);
  const StopPatterns& patterns = *shared;
  std::vector<std::pair<const k2::StopTimeRow*, const k2::StopTimeRow*>> pattern_ends(patterns.count);
  for (std::uint32_t p = 0; p < patterns.count; ++p) {
    const K6Index::Run rows = runs[patterns.first_runs[p]].second;
    if (!rows.empty()) pattern_ends[p] = {&rows.front(), &rows.back()};
  }
  struct Ends {
    const std::vector<LatLon>* points = nullptr;
    Nearest first, last;
  };
  using PartEnds = boost::unordered_flat_map<const char*, Ends>;
  constexpr std::size_t kTripsPerPart = 4096;
  const std::size_t parts = (runs.size() + kTripsPerPart - 1) / kTripsPerPart;
  std::vector<std::vector<std::pair<std::string_view, Ends>>> found(parts);
  run_on_pool(parts, [&](std::size_t part) {
    PartEnds ends;
    std::vector<std::string_view> order;
    boost::unordered_flat_map<const char*, const std::vector<LatLon>*> points_of;
    auto consider = [&](Nearest& n, const LatLon& end, const k2::StopTimeRow& row, std::string_view trip_id) {
      const std::uint32_t stop = row.stop_index < no_stop ? row.stop_index : no_stop;
      const std::optional<LatLon>& coords = coords_of[stop];
      if (!coords || stop == n.last_stop) return;
      n.last_stop = stop;
      const double d = haversine_km(coords->lat, coords->lon, end.lat, end.lon);
      if (d < n.distance_km)
        n = Nearest{stop < no_stop ? std::string_view(intern[stop]) : std::string_view(), d, trip_id, stop};
    };
    const std::size_t end = std::min(runs.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < end; ++k) {
      const std::optional<std::string_view>& shape = run_shapes[k];
      if (!shape) continue;
      const std::string_view trip_id = runs[k].first;
      const auto [front, back] = pattern_ends[patterns.of_run[k]];
      auto [known, fresh] = points_of.try_emplace(shape->data(), nullptr);
      if (fresh) {
        auto line = t.in.shapes.find(*shape);
        if (line != t.in.shapes.end()) known->second = &line->second.points;
      }
      const std::vector<LatLon>* points = known->second;
      if (!points || points->size() < 2 || !front) continue;
      auto [e, new_shape] = ends.try_emplace(shape->data());
      if (new_shape) order.push_back(*shape);
      e->second.points = points;
      consider(e->second.first, points->front(), *front, trip_id);
      consider(e->second.last, points->back(), *back, trip_id);
    }
    found[part].reserve(order.size());
    for (std::string_view shape : order) found[part].emplace_back(shape, ends.at(shape.data()));
  });
  ViewMap<Nearest> nearest_first, nearest_last;
  for (const auto& list : found) {
    for (const auto& [shape, e] : list) {
      Nearest& first = nearest_first[shape];
      if (e.first.distance_km < first.distance_km) first = e.first;
      Nearest& last = nearest_last[shape];
      if (e.last.distance_km < last.distance_km) last = e.last;
    }
  }

  auto report = [&](const ViewMap<Nearest>& map, std::string_view endpoint, std::string_view endpoint_form) {
    std::vector<std::string_view> shapes;
    shapes.reserve(map.size());
    for (const auto& [shape_id, n] : map) shapes.push_back(shape_id);
    std::sort(shapes.begin(), shapes.end());
    for (std::string_view shape_id : shapes) {
      const Nearest& n = map.at(shape_id);
      const double limit = (t.in.rail_shape_ids.contains(shape_id) ? t.in.config.stop_far_from_shape_m_rail
                                                                   : t.in.config.stop_far_from_shape_m) /
                           1000.0;
      if (!std::isfinite(n.distance_km) || !(n.distance_km > limit)) continue;
      const auto dist_m = [&] { return fixed(n.distance_km * 1000.0, 0); };
      const ShapeRoutes routes = shape_routes(t.maps, shape_id);
      const std::string form = shape_form(endpoint_form, routes);
      if (Notice* notice = raise_at(
              t.findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
              {.rule = form,
               .field = "shape_pt_sequence",
               .observed = [&] { return dist_m() + "m"; },
               .expected = [&] { return fmt::format("≤ {}m", fixed(limit * 1000.0, 0)); },
               .args = {{"routes", routes.labels}, {"stop_id", n.stop_id}},
               .lazy_args = {{"stop_name", [&] { return t.in.index.stops.name(n.stop_id).value_or(n.stop_id); }},
                             {"distance_m", dist_m}}})) {
        notice->set_detail("endpoint", std::string(endpoint));
        notice->set_detail("problem_stop", std::string(n.stop_id));
        notice->set_detail("trip_id", std::string(n.trip_id));
      }
    }
  };
  report(nearest_first, "start", "SHP_014.start");
  report(nearest_last, "end", "SHP_014.end");
}

}  // namespace quellard::k6::shapes_and_stops
