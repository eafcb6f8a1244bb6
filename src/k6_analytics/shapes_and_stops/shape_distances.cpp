// shape_dist_traveled against itself and against the shape: stalled distances along a shape (SHP_023, SHP_028,
// SHP_029), trips without distances (STM_017), shapes lacking distances their trips use (SHP_030), rows placed
// far from their stop (SHP_024) and rows beyond the shape's end (SHP_025).
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <fmt/format.h>

#include "core/free_now.hpp"
#include "core/worker_pool.hpp"
#include "i18n/turkish_values.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/prefetch.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::shapes_and_stops {

namespace {

std::string_view point_shape(const FeedTables& feed, const k2::ShapePoint& p) {
  return k2::interned_text(feed.shape_ids, p.shape);
}

// Whether the route of a run is a rail route, by the route's number in the trips' route ids: a lookup by text for
// each of tens of thousands of trips cost more than the rule's own work.
class RailRuns {
 public:
  explicit RailRuns(const Task& t) : in_(t.in) {
    const auto& ids = t.in.feed.trip_lookup.route_ids;
    rail_.resize(ids.size() + 1);
    for (std::size_t i = 0; i <= ids.size(); ++i) {
      // The last slot stands for a number outside the table, whose route reads as the empty text.
      auto type = t.maps.route_types.find(i < ids.size() ? std::string_view(ids[i]) : std::string_view());
      rail_[i] = type != t.maps.route_types.end() && is_rail_route_type(type->second);
    }
  }
  bool operator()(std::uint32_t run) const {
    const std::uint32_t record = in_.index.run_record[run];
    if (record == K6Index::kNone) return false;
    const std::uint32_t route = in_.feed.trips[record].route_index;
    return rail_[std::min<std::size_t>(route, rail_.size() - 1)] != 0;
  }

 private:
  const Inputs& in_;
  std::vector<std::uint8_t> rail_;
};

// The trips of a part of SHP_024's walk met so far, by their shape, stops and distances. A trip that repeats an
// earlier one finds nothing that one did not: its rows are the same keys, measured the same.
class TripsMet {
 public:
  TripsMet(const FeedTables& feed, const K6Index& index) : feed_(feed), index_(index) {}

  // True when the trip of record `record`, whose rows are `rows`, repeats a trip met before; else it is met now.
  bool repeats(std::size_t record, std::span<const k2::StopTimeRow> rows) {
    const std::uint32_t shape = feed_.trips[record].shape_index;
    std::uint64_t h = 0xcbf29ce484222325ull ^ shape;
    for (const k2::StopTimeRow& row : rows) h = (h ^ row.stop_index ^ std::uint64_t{dist_bits(row)} << 32) * kPrime;
    std::vector<std::size_t>& same_hash = met_[h ^ rows.size()];
    const bool seen = std::any_of(same_hash.begin(), same_hash.end(), [&](std::size_t earlier) {
      return feed_.trips[earlier].shape_index == shape && same_rows(*index_.rows_of(earlier), rows);
    });
    if (!seen) same_hash.push_back(record);
    return seen;
  }

 private:
  static constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint32_t dist_bits(const k2::StopTimeRow& row) const {
    return std::bit_cast<std::uint32_t>(feed_.stop_times.shape_dist(row));
  }
  bool same_rows(std::span<const k2::StopTimeRow> a, std::span<const k2::StopTimeRow> b) const {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const k2::StopTimeRow& x, const k2::StopTimeRow& y) {
      return x.stop_index == y.stop_index && dist_bits(x) == dist_bits(y);
    });
  }

  const FeedTables& feed_;
  const K6Index& index_;
  boost::unordered_flat_map<std::uint64_t, std::vector<std::size_t>> met_;
};

}  // namespace

void check_shape_dist_stalls(Task& t) {
  const std::vector<k2::ShapePoint>& points = t.in.feed.shapes;
  // The shapes in the order of a map filled point by point, which their findings have always followed: the same
  // keys entered in the same order leave the same map, whatever its values.
  ViewMap<std::vector<std::uint32_t>> shape_order;
  k5::PointShapeEntries enter(t.in.feed, shape_order);
  for (const k2::ShapePoint& p : points) {
    if (!std::isnan(p.shape_pt_lat) && !std::isnan(p.shape_pt_lon)) enter(p);
  }
  for (const auto& entry : shape_order) {
    const std::string_view shape_id = entry.first;
    // The line holds the shape's points with coordinates in sequence order, so its segment k joins points k and
    // k + 1.
    auto line = t.in.shapes.find(shape_id);
    if (line == t.in.shapes.end()) continue;
    const std::vector<std::uint32_t>& list = line->second.positions;
    if (list.size() < 2) continue;
    const std::vector<double>& segment_km = line->second.segment_km;
    bool reported_023 = false, reported_028 = false, reported_029 = false;
    for (std::size_t k = 0; k + 1 < list.size(); ++k) {
      if (reported_023 && reported_028 && reported_029) break;
      const k2::ShapePoint& a = points[list[k]];
      const k2::ShapePoint& b = points[list[k + 1]];
      if (std::isnan(a.shape_dist_traveled) || std::isnan(b.shape_dist_traveled)) continue;
      if (!(std::fabs(a.shape_dist_traveled - b.shape_dist_traveled) < 1e-9)) continue;
      // A shape can repeat a distance on every point: its texts are written only for a finding the cap lets in.
      const auto dist = [&] { return fixed(a.shape_dist_traveled, 4); };
      const auto at_a = [&] { return fmt::format("({},{})", fixed(a.shape_pt_lat, 6), fixed(a.shape_pt_lon, 6)); };
      if (std::fabs(a.shape_pt_lat - b.shape_pt_lat) < 1e-9 && std::fabs(a.shape_pt_lon - b.shape_pt_lon) < 1e-9) {
        if (!reported_023) {
          const ShapeRoutes routes = shape_routes(t.maps, shape_id);
          const std::string form = shape_form("SHP_023", routes);
          raise_at(t.findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
                   {.rule = form,
                    .field = "shape_dist_traveled",
                    .observed = [&] { return fmt::format("dist={}, {}", dist(), at_a()); },
                    .args = {{"routes", routes.labels}},
                    .lazy_args = {{"dist", dist}}});
        }
        reported_023 = true;
        continue;
      }
      const double gap_m = segment_km[k] * 1000.0;
      if (gap_m < 1.1) {
        if (!reported_029) {
          raise_at(t.findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
                   {.rule = "SHP_029",
                    .field = "shape_dist_traveled",
                    .observed = [&] { return fmt::format("dist={}, Δ≈{}m", dist(), fixed(gap_m, 2)); },
                    .expected = i18n::turkish::kIncreasingDistance,
                    .lazy_args = {{"dist", dist}}});
        }
        reported_029 = true;
      } else {
        if (!reported_028) {
          raise_at(t.findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
                   {.rule = "SHP_028",
                    .field = "shape_dist_traveled",
                    .observed =
                        [&] {
                          return fmt::format("dist={}, {}→({},{})", dist(), at_a(), fixed(b.shape_pt_lat, 6),
                                             fixed(b.shape_pt_lon, 6));
                        },
                    .expected = i18n::turkish::kIncreasingDistance,
                    .lazy_args = {{"dist", dist}}});
        }
        reported_028 = true;
      }
    }
  }
}

void check_trips_missing_shape_dist(Task& t) {
  struct Affected {
    std::string_view trip_id;
    std::uint64_t line;
    std::uint32_t run;
  };
  const K6Index& index = t.in.index;
  const RailRuns is_rail_route(t);
  // The affected runs, and how many: a feed without any distance gets one finding for all.
  std::vector<std::uint8_t> affected_run(index.trip_runs.size(), 0);
  std::size_t affected_runs = 0;
  for (const K6Index::MissingDist& missing : index.missing_dist) {
    if (is_rail_route(missing.run)) continue;
    affected_run[missing.run] = 1;
    ++affected_runs;
  }
  if (affected_runs == 0) return;

  const auto& dists = t.in.feed.stop_times.shape_dists;
  const bool any_row_dist = std::any_of(dists.begin(), dists.end(), [](float d) { return !std::isnan(d); });
  if (!any_row_dist && affected_runs >= 2) {
    // A trip id given twice takes the shape of its last record that has one; the records of a trip_id share its run.
    constexpr std::uint32_t kNoShape = 0;
    std::vector<std::uint32_t> shape_of_run(index.trip_runs.size(), kNoShape);
    for (std::size_t k = 0; k < t.in.feed.trips.size(); ++k) {
      const std::uint32_t run = index.record_run[k];
      if (run != K6Index::kNone && affected_run[run] && trip_shape(t.in.feed, t.in.feed.trips[k])) {
        shape_of_run[run] = t.in.feed.trips[k].shape_index;
      }
    }
    std::vector<std::uint8_t> counted(t.in.feed.trip_lookup.shape_ids.size(), 0);
    ViewSet shapes;
    for (const std::uint32_t shape : shape_of_run) {
      if (shape != kNoShape && !std::exchange(counted[shape], 1)) {
        shapes.insert(std::string_view(t.in.feed.trip_lookup.shape_ids[shape]));
      }
    }
    const std::string trips = std::to_string(affected_runs);
    raise_at(t.findings, {.file = "stop_times.txt"},
             {.rule = "STM_017.feed",
              .field = "shape_dist_traveled",
              .observed = trips,
              .args = {{"shapes", std::to_string(shapes.size())}, {"trips", trips}}});
    return;
  }
  free_now(affected_run);
  // One finding per trip, in the order of a trip_id map filled run by run, which they have always followed: the map
  // is built for them alone, as it always was.
  ViewMap<K6Index::MissingDist> in_order;
  if (t.in.feed.trips.size() / 4 >= 1) in_order.reserve(t.in.feed.trips.size() / 4);
  for (const K6Index::MissingDist& missing : index.missing_dist) {
    in_order.emplace(index.trip_runs[missing.run].first, missing);
  }
  std::vector<Affected> affected;
  for (const auto& [trip_id, missing] : in_order) {
    if (!is_rail_route(missing.run)) affected.push_back({trip_id, missing.line, missing.run});
  }
  for (const auto& [trip_id, line, run] : affected) {
    const std::string_view route_id = run_route(t.in, run).value_or(std::string_view());
    const std::string departure = run_departure_text(t.in, run);
    raise_at(
        t.findings, {.type = EntityType::Trip, .id = trip_id, .file = "stop_times.txt", .line = line},
        {.rule = "STM_017", .field = "shape_dist_traveled", .args = {{"route", route_id}, {"dep_suffix", departure}}});
  }
}

void check_shape_points_missing_dist(Task& t) {
  const FeedTables& feed = t.in.feed;
  // Only a trip with a distance on some row is affected: where no row gives one, every trip's rows were read for
  // nothing.
  if (feed.stop_times.shape_dists.empty()) return;
  struct Tally {
    std::uint32_t points = 0;
    std::uint32_t with_dist = 0;
  };
  ViewMap<Tally> tally;
  k5::PointShapeEntries tally_of(feed, tally);
  for (const k2::ShapePoint& p : feed.shapes) {
    if (point_shape(feed, p).empty()) continue;
    Tally& e = tally_of(p);
    ++e.points;
    if (!std::isnan(p.shape_dist_traveled)) ++e.with_dist;
  }
  struct Affected {
    Tally counts;
    std::uint32_t trips = 0;
    std::vector<std::string_view> examples{};
  };
  ViewMap<Affected> affected;
  // Whether each run gives a distance (1) or none (2), read once however often trips.txt lists its trip id.
  std::vector<std::uint8_t> run_has_dist(t.in.index.trip_runs.size(), 0);
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const k2::TripRecord& trip = feed.trips[k];
    const std::optional<std::string_view> shape = trip_shape(feed, trip);
    if (!shape) continue;
    const std::span<const k2::StopTimeRow>* rows = t.in.index.rows_of(k);
    if (!rows) continue;
    std::uint8_t& has_dist = run_has_dist[t.in.index.record_run[k]];
    if (has_dist == 0) {
      has_dist = std::any_of(rows->begin(), rows->end(),
                             [&](const k2::StopTimeRow& r) { return !std::isnan(feed.stop_times.shape_dist(r)); })
                     ? 1
                     : 2;
    }
    if (has_dist == 2) continue;
    auto counts = tally.find(*shape);
    if (counts == tally.end() || counts->second.with_dist == counts->second.points) continue;
    Affected& a = affected.try_emplace(*shape, Affected{.counts = counts->second}).first->second;
    ++a.trips;
    if (a.examples.size() < 3) a.examples.push_back(trip.trip_id);
  }

  std::vector<std::string_view> order;
  order.reserve(affected.size());
  for (const auto& [shape, a] : affected) order.push_back(shape);
  std::sort(order.begin(), order.end());
  for (std::string_view shape : order) {
    const Affected& a = affected.at(shape);
    const std::uint32_t missing = a.counts.points - a.counts.with_dist;
    const std::string trips = std::to_string(a.trips), missing_text = std::to_string(missing),
                      points = std::to_string(a.counts.points);
    if (Notice* n = raise_at(
            t.findings, {.type = EntityType::Shape, .id = shape, .file = "shapes.txt"},
            {.rule = "SHP_030",
             .field = "shape_dist_traveled",
             .observed = i18n::turkish::shape_points_with_distance(a.counts.with_dist, a.counts.points),
             .expected = i18n::turkish::kValueAtEveryShapePoint,
             .args = {{"shape", shape}, {"trips", trips}, {"missing", missing_text}, {"points", points}}})) {
      n->set_detail("affected_trip_count", trips);
      n->set_detail("representative_trip_ids", fmt::format("{}", fmt::join(a.examples, ",")));
      n->set_detail("shape_point_count", points);
      n->set_detail("shape_points_missing_dist", missing_text);
      n->set_detail("shape_points_with_dist", std::to_string(a.counts.with_dist));
    }
  }
}

void check_stop_times_dist_position(Task& t) {
  const FeedTables& feed = t.in.feed;
  struct MeasuredPoint {
    double dist;
    double lat;
    double lon;
  };
  ViewMap<std::vector<MeasuredPoint>> measured;
  k5::PointShapeEntries measured_of(feed, measured);
  for (const k2::ShapePoint& p : feed.shapes) {
    if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon) || std::isnan(p.shape_dist_traveled)) continue;
    measured_of(p).push_back({p.shape_dist_traveled, p.shape_pt_lat, p.shape_pt_lon});
  }
  const auto by_dist = [](const MeasuredPoint& a, const MeasuredPoint& b) { return a.dist < b.dist; };
  for (auto& [shape, list] : measured) {
    if (list.size() < 2 || std::is_sorted(list.begin(), list.end(), by_dist)) continue;
    std::stable_sort(list.begin(), list.end(), by_dist);
  }
  if (measured.empty()) return;

  // Trips are measured in parts on the pool; a part keeps the rows where a (stop, shape) pair is first found
  // too far, and the parts are then read in trip order, so that each pair is reported at its first such row.
  struct FarRow {
    std::string_view stop_id;
    std::string_view shape;
    const k2::StopTimeRow* row = nullptr;
    double d_km = 0.0;
    double limit_km = 0.0;
  };
  // The per-row lookups go by number: a stop by its place in the stop_times intern table (rows without one share
  // the last slot, the empty id), a shape by its place in the trips' table, so no row hashes a text.
  const auto& intern = feed.stop_times.stop_intern;
  const std::uint32_t no_stop = static_cast<std::uint32_t>(intern.size());
  std::vector<std::uint32_t> stop_key(intern.size());
  for (std::uint32_t i = 0; i < no_stop; ++i) stop_key[i] = intern[i].empty() ? no_stop : i;
  const std::vector<std::optional<LatLon>>& stop_coords = t.in.index.stops.coords_by_stop_index();
  struct ShapeUse {
    const std::vector<MeasuredPoint>* points = nullptr;
    double limit_km = 0.0;
  };
  const auto& shape_ids = feed.trip_lookup.shape_ids;
  std::vector<ShapeUse> shape_uses(shape_ids.size());
  for (std::size_t i = 1; i < shape_ids.size(); ++i) {
    const std::string_view shape = shape_ids[i];
    if (shape.empty()) continue;
    auto list_it = measured.find(shape);
    if (list_it == measured.end() || list_it->second.size() < 2) continue;
    shape_uses[i] = {&list_it->second, (t.in.rail_shape_ids.contains(shape) ? t.in.config.stop_far_from_shape_m_rail
                                                                            : t.in.config.stop_far_from_shape_m) /
                                           1000.0};
  }
  constexpr std::size_t kTripsPerPart = 2048;
  const std::size_t parts = (feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart;
  std::vector<std::vector<FarRow>> found(parts);
  run_on_pool(parts, [&](std::size_t part) {
    boost::unordered_flat_set<std::uint64_t> seen;
    boost::unordered_flat_map<std::pair<std::uint64_t, std::uint32_t>, double,
                              boost::hash<std::pair<std::uint64_t, std::uint32_t>>>
        measured_at;
    TripsMet met(feed, t.in.index);
    // A trip id that trips.txt lists again on the same shape repeats itself: known by its run, its rows unread.
    boost::unordered_flat_set<std::uint64_t> runs_met;
    const std::size_t end = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
    for (std::size_t i = part * kTripsPerPart; i < end; ++i) {
      prefetch_record_rows(t.in.index, i, end, &feed.stop_times);
      const k2::TripRecord& trip = feed.trips[i];
      if (trip.shape_index == 0 || trip.shape_index >= shape_uses.size()) continue;
      const ShapeUse& use = shape_uses[trip.shape_index];
      if (!use.points) continue;
      const std::span<const k2::StopTimeRow>* rows = t.in.index.rows_of(i);
      if (!rows) continue;
      if (!runs_met.insert(std::uint64_t{t.in.index.record_run[i]} << 32 | trip.shape_index).second) continue;
      if (met.repeats(i, *rows)) continue;
      const std::vector<MeasuredPoint>& p = *use.points;
      const std::string_view shape = shape_ids[trip.shape_index];
      const double limit_km = use.limit_km;
      for (const k2::StopTimeRow& row : *rows) {
        const float distance = feed.stop_times.shape_dist(row);
        if (std::isnan(distance)) continue;
        const double sdt = distance;
        const std::uint32_t stop = row.stop_index < no_stop ? stop_key[row.stop_index] : no_stop;
        const std::uint64_t key = (std::uint64_t{stop} << 32) | trip.shape_index;
        if (seen.contains(key)) continue;
        const std::optional<LatLon>& coords = stop_coords[stop];
        if (!coords) continue;

        // Trips of one pattern repeat their stops and distances: each is measured once per part.
        auto [known, fresh] = measured_at.try_emplace(
            std::pair<std::uint64_t, std::uint32_t>(key, std::bit_cast<std::uint32_t>(distance)), 0.0);
        if (fresh) {
          const std::size_t k = static_cast<std::size_t>(
              std::upper_bound(p.begin(), p.end(), sdt, [](double v, const MeasuredPoint& e) { return v < e.dist; }) -
              p.begin());
          double lat, lon;
          if (k == 0) {
            lat = p.front().lat, lon = p.front().lon;
          } else if (k == p.size()) {
            lat = p.back().lat, lon = p.back().lon;
          } else {
            const MeasuredPoint& a = p[k - 1];
            const MeasuredPoint& b = p[k];
            const double span = b.dist - a.dist;
            if (std::fabs(span) < 1e-9) {
              lat = a.lat, lon = a.lon;
            } else {
              const double f = (sdt - a.dist) / span;
              lat = a.lat + f * (b.lat - a.lat);
              lon = a.lon + f * (b.lon - a.lon);
            }
          }
          known->second = haversine_km(coords->lat, coords->lon, lat, lon);
        }
        const double d_km = known->second;
        if (!(d_km > limit_km)) continue;
        seen.insert(key);
        found[part].push_back({row_stop_id(feed.stop_times, row), shape, &row, d_km, limit_km});
      }
    }
  });

  ViewPairSet reported;
  for (const std::vector<FarRow>& list : found) {
    for (const FarRow& far : list) {
      if (!reported.insert(ViewPair(far.stop_id, far.shape)).second) continue;
      const std::string_view stop_id = far.stop_id;
      const double sdt = t.in.feed.stop_times.shape_dist(*far.row);
      const double limit_m = far.limit_km * 1000.0;
      const std::string_view label = t.in.index.stops.name(stop_id).value_or(stop_id);
      const std::string dist_m = fixed(far.d_km * 1000.0, 1);
      const std::string sdt_text = fixed(sdt, 3);
      const std::string limit_text = fixed(limit_m, 0);
      raise_at(t.findings,
               {.type = EntityType::Stop,
                .id = stop_id,
                .file = "stop_times.txt",
                .line = t.in.feed.stop_times.line(*far.row)},
               {.rule = "SHP_024",
                .field = "shape_dist_traveled",
                .observed = fmt::format("{}m shape '{}'daki sdt={}", dist_m, far.shape, sdt_text),
                .expected = fmt::format("≤ {}m", limit_text),
                .args = {{"stop_name", label}, {"sdt", sdt_text}, {"distance_m", dist_m}, {"limit_m", limit_text}}});
    }
  }
}

void check_stop_times_dist_beyond_shape(Task& t) {
  const FeedTables& feed = t.in.feed;
  ViewMap<double> shape_max;
  k5::PointShapeEntries max_of(feed, shape_max);
  for (const k2::ShapePoint& p : feed.shapes) {
    if (std::isnan(p.shape_dist_traveled)) continue;
    double& m = max_of(p);
    if (p.shape_dist_traveled > m) m = p.shape_dist_traveled;
  }
  ViewMap<std::pair<std::uint32_t, std::uint32_t>> tally;
  k5::PointShapeEntries tally_of(feed, tally);
  for (const k2::ShapePoint& p : feed.shapes) {
    if (p.shape == 0) continue;
    auto& e = tally_of(p);
    ++e.first;
    if (!std::isnan(p.shape_dist_traveled)) ++e.second;
  }
  // The greatest distance of each shape of the trips' shape ids that is measured at every point; NaN for the others.
  const auto& shape_ids = feed.trip_lookup.shape_ids;
  std::vector<double> limit_of(shape_ids.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 1; i < shape_ids.size(); ++i) {
    const std::string_view shape = shape_ids[i];
    if (shape.empty()) continue;
    const auto counts = tally.find(shape);
    const auto max_it = shape_max.find(shape);
    if (counts != tally.end() && counts->second.first == counts->second.second && max_it != shape_max.end()) {
      limit_of[i] = max_it->second;
    }
  }
  const auto limit_of_trip = [&](const k2::TripRecord& trip) {
    return trip.shape_index < limit_of.size() ? limit_of[trip.shape_index] : std::numeric_limits<double>::quiet_NaN();
  };

  // Each run's greatest distance, read once however often trips.txt lists its trip id, and only for the runs of
  // trips on such a shape: millions of rows, read side by side.
  const std::size_t runs = t.in.index.trip_runs.size();
  std::vector<char> wanted(runs, 0);
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const std::uint32_t run = t.in.index.record_run[k];
    if (run != K6Index::kNone && !std::isnan(limit_of_trip(feed.trips[k]))) wanted[run] = 1;
  }
  std::vector<double> run_max(runs, -std::numeric_limits<double>::infinity());
  constexpr std::size_t kRunsPerPart = 4096;
  run_on_pool((runs + kRunsPerPart - 1) / kRunsPerPart, [&](std::size_t part) {
    const auto& trip_runs = t.in.index.trip_runs;
    const std::size_t end = std::min(runs, (part + 1) * kRunsPerPart);
    for (std::size_t run = part * kRunsPerPart; run < end; ++run) {
      // The runs lie in the order of a trip_id map: each waits on memory unless asked for some runs ahead.
      if (run + kRowsAhead < end && wanted[run + kRowsAhead]) {
        prefetch_shape_dists(feed.stop_times, trip_runs[run + kRowsAhead].second);
      }
      if (!wanted[run]) continue;
      double max_row = -std::numeric_limits<double>::infinity();
      for (const k2::StopTimeRow& row : trip_runs[run].second) {
        const float distance = feed.stop_times.shape_dist(row);
        if (!std::isnan(distance)) max_row = std::max(max_row, static_cast<double>(distance));
      }
      run_max[run] = max_row;
    }
  });
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const k2::TripRecord& trip = feed.trips[k];
    const double limit = limit_of_trip(trip);
    const std::uint32_t run = t.in.index.record_run[k];
    if (std::isnan(limit) || run == K6Index::kNone) continue;
    const double max_row = run_max[run];
    if (!std::isfinite(max_row) || !(max_row > limit * 1.001)) continue;
    const std::string_view route_text = run_route(t.in, run).value_or(std::string_view(trip.trip_id));
    const std::string observed = fixed(max_row, 3);
    const std::string max_text = fixed(limit, 3);
    raise_at(t.findings, {.type = EntityType::Trip, .id = trip.trip_id, .file = "stop_times.txt"},
             {.rule = "SHP_025",
              .field = "shape_dist_traveled",
              .observed = observed,
              .expected = fmt::format("≤ {}", max_text),
              .args = {{"route", route_text}, {"max", max_text}}});
  }
}

}  // namespace quellard::k6::shapes_and_stops
