#include "k6_analytics/indexes.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/free_now.hpp"
#include "core/notice.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/prefetch.hpp"

namespace quellard::k6 {

namespace {

// Trips per part of a walk over the rows on the pool.
constexpr std::size_t kTripsPerPart = 1024;

struct ShapedTrip {
  std::span<const k2::StopTimeRow> run;
  std::uint32_t shape = 0;
  std::uint32_t pattern = 0;  // its run's stop pattern
};

// Each stop's distinct shapes, in byte order; the stops enter the map in the order the trips first reach them.
void build_stop_shape_ids(const k2::StopTimesIndex& st, const std::vector<ShapedTrip>& shaped,
                          const std::vector<std::string_view>& shape_of_number, std::uint32_t pattern_count,
                          ViewMap<std::vector<std::string_view>>& out) {
  const std::size_t stop_count = st.stop_intern.size();
  std::vector<std::uint8_t> usable(stop_count);
  for (std::size_t i = 0; i < stop_count; ++i) usable[i] = !st.stop_intern[i].empty();
  auto usable_stop = [&](const k2::StopTimeRow& row) {
    return row.stop_index != k2::kNoStop && row.stop_index < stop_count && usable[row.stop_index];
  };

  // The distinct stops of each shape's trips, shapes in parts on the pool, each with the place where the shape's
  // trips first reach it (trip, then row); then each stop takes its shapes in shape-number order. A shape's trips
  // are walked in trip order, so the earliest of a stop's places over its shapes is where the trips first reach
  // it, and the stops are taken in that order. A trip of a stop pattern walked before on the shape calls at no stop
  // that one did not reach earlier: it is not walked.
  const std::size_t shape_count = shape_of_number.size();
  std::vector<std::uint32_t> by_shape(shaped.size());
  std::vector<std::uint32_t> starts(shape_count + 1, 0);
  for (const ShapedTrip& trip : shaped) ++starts[trip.shape + 1];
  for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::uint32_t t = 0; t < shaped.size(); ++t) by_shape[next[shaped[t].shape]++] = t;
  }
  struct Reach {
    std::uint32_t stop;
    std::uint64_t place;  // trip position << 32 | row position
  };
  constexpr std::size_t kShapesPerPart = 64;
  const std::size_t shape_parts = (shape_count + kShapesPerPart - 1) / kShapesPerPart;
  std::vector<std::vector<Reach>> shape_stops(shape_count);
  run_on_pool(shape_parts, [&](std::size_t p) {
    std::vector<std::uint32_t> mark(stop_count, 0);
    std::vector<std::uint32_t> walked(pattern_count, 0);
    const std::size_t end = std::min(shape_count, (p + 1) * kShapesPerPart);
    for (std::size_t shape = p * kShapesPerPart; shape < end; ++shape) {
      const auto stamp = static_cast<std::uint32_t>(shape + 1);
      for (std::uint32_t k = starts[shape]; k < starts[shape + 1]; ++k) {
        const ShapedTrip& trip = shaped[by_shape[k]];
        if (walked[trip.pattern] == stamp) continue;
        walked[trip.pattern] = stamp;
        const std::span<const k2::StopTimeRow> run = trip.run;
        for (std::size_t j = 0; j < run.size(); ++j) {
          const k2::StopTimeRow& row = run[j];
          if (!usable_stop(row) || mark[row.stop_index] == stamp) continue;
          mark[row.stop_index] = stamp;
          shape_stops[shape].push_back({row.stop_index, (std::uint64_t{by_shape[k]} << 32) | j});
        }
      }
    }
  });
  // Each stop's shapes and first place, the stops in ranges on the pool, each range going over every shape's stops
  // for its own; then its shapes put in byte order.
  std::vector<std::vector<std::string_view>> stop_shapes(stop_count);
  std::vector<std::uint64_t> first_place(stop_count, UINT64_MAX);
  // Every range walks every shape's stops: no more ranges than workers, or a feed of many stops did that walk many
  // times over.
  constexpr std::size_t kStopsPerPart = 2048;
  const std::size_t parts = std::max<std::size_t>(1, std::min((stop_count + kStopsPerPart - 1) / kStopsPerPart,
                                                              pool_worker_count()));
  const std::size_t per_part = (stop_count + parts - 1) / parts;
  run_on_pool(parts, [&](std::size_t p) {
    const std::uint32_t from = static_cast<std::uint32_t>(std::min(stop_count, p * per_part));
    const std::uint32_t to = static_cast<std::uint32_t>(std::min(stop_count, (p + 1) * per_part));
    for (std::size_t shape = 0; shape < shape_count; ++shape) {
      for (const Reach& r : shape_stops[shape]) {
        if (r.stop < from || r.stop >= to) continue;
        stop_shapes[r.stop].push_back(shape_of_number[shape]);
        first_place[r.stop] = std::min(first_place[r.stop], r.place);
      }
    }
    for (std::uint32_t stop = from; stop < to; ++stop) {
      std::vector<std::string_view>& shapes = stop_shapes[stop];
      if (shapes.size() < 2) continue;
      std::sort(shapes.begin(), shapes.end());
      shapes.erase(std::unique(shapes.begin(), shapes.end()), shapes.end());
    }
  });
  std::vector<std::uint32_t> first_reached;
  for (std::uint32_t stop = 0; stop < stop_count; ++stop) {
    if (first_place[stop] != UINT64_MAX) first_reached.push_back(stop);
  }
  std::sort(first_reached.begin(), first_reached.end(),
            [&](std::uint32_t a, std::uint32_t b) { return first_place[a] < first_place[b]; });
  for (std::uint32_t stop : first_reached)
    out.emplace(std::string_view(st.stop_intern[stop]), std::move(stop_shapes[stop]));
}

}  // namespace

bool is_rail_route_type(std::uint32_t route_type) {
  return route_type == 2 || route_type == 12 || (route_type >= 100 && route_type <= 117);
}

TripShapeIds build_trip_shape_ids(const k2::FeedTables& feed) {
  TripShapeIds out;
  out.reserve(feed.trips.size());  // only looked up, never walked: its layout leads to no order
  const auto& shape_ids = feed.trip_lookup.shape_ids;
  for (const k2::TripRecord& trip : feed.trips) {
    if (trip.shape_index == 0 || trip.shape_index >= shape_ids.size()) continue;
    out.insert_or_assign(std::string_view(trip.trip_id), std::string_view(shape_ids[trip.shape_index]));
  }
  return out;
}

std::optional<K6Index::Run> K6Index::rows_of_trip(std::string_view trip_id) const {
  if (!stop_times_index) return std::nullopt;
  const k2::StopTimesIndex& st = *stop_times_index;
  auto range = st.trip_ranges.find(trip_id);
  if (range == st.trip_ranges.end()) return std::nullopt;
  return Run(st.rows.data() + range->second.start, range->second.end - range->second.start);
}

namespace {

using Run = std::pair<std::string_view, std::span<const k2::StopTimeRow>>;

// The trips with stop_times rows in the order of trip_ranges: each one's id, its range as its two ends (the runs are
// made once, in the order below), and the hash of its id, taken in parts on the pool.
struct RangedTrips {
  std::vector<std::string_view> ids;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranged;
  std::vector<std::size_t> hash;
};

RangedTrips ranged_trips(const k2::FeedTables& feed) {
  const k2::StopTimesIndex& st = feed.stop_times;
  RangedTrips out;
  out.ids.reserve(st.trip_ranges.size());
  out.ranged.reserve(st.trip_ranges.size());
  for (const auto& [trip_id, range] : st.trip_ranges) {
    if (range.start > range.end || range.end > st.rows.size()) {
      throw InvariantError("stop_times range of trip '" + trip_id + "' lies outside its rows");
    }
    out.ids.emplace_back(trip_id);
    out.ranged.emplace_back(range.start, range.end);
  }
  out.hash.resize(out.ids.size());
  run_on_pool((out.ids.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t end = std::min(out.ids.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < end; ++k) out.hash[k] = k2::common::TextHash{}(out.ids[k]);
  });
  return out;
}

// The place of each ranged trip among the runs, by its place in trip_ranges, looked up by id too. The runs' order is
// its walk: that of a map of the ids sized for the trips.txt records and filled in the order of trip_ranges, which the
// tasks' findings have always followed. A map's walk hangs only on the hashes of its keys, its room and the order
// they came in, so it holds the places keyed by number, their hashes taken once beforehand, not by id.
struct RangedHash {
  using is_transparent = void;
  const RangedTrips* trips = nullptr;
  std::size_t operator()(std::uint32_t k) const noexcept { return trips->hash[k]; }
  std::size_t operator()(std::string_view id) const noexcept { return k2::common::TextHash{}(id); }
};
struct RangedEqual {
  using is_transparent = void;
  const RangedTrips* trips = nullptr;
  bool operator()(std::uint32_t a, std::uint32_t b) const noexcept { return a == b; }
  bool operator()(std::string_view id, std::uint32_t k) const noexcept { return trips->ids[k] == id; }
  bool operator()(std::uint32_t k, std::string_view id) const noexcept { return trips->ids[k] == id; }
};
using RangedPlaces = boost::unordered_flat_map<std::uint32_t, std::uint32_t, RangedHash, RangedEqual>;

// The shape of each run, when its trip names one: the last trips.txt record of the trip that names a shape inside
// the shape_id table, as the trip-to-shape map has it; records in file order. A run without has no text.
void shapes_of_records(const k2::FeedTables& feed, const std::vector<std::uint32_t>& record_run,
                       std::vector<std::string_view>& run_shapes) {
  const auto& shape_ids = feed.trip_lookup.shape_ids;
  for (std::size_t k = 0; k < record_run.size(); ++k) {
    const std::uint32_t shape = feed.trips[k].shape_index;
    if (record_run[k] == K6Index::kNone || shape == 0 || shape >= shape_ids.size()) continue;
    run_shapes[record_run[k]] = std::string_view(shape_ids[shape]);
  }
}

// The index over the ranged trips; the runs' shapes from `trip_shape_ids`, or, without it, from the trips.txt
// records, whose runs the index finds anyway.
K6Index index_of_ranged_trips(const k2::FeedTables& feed, const TripShapeIds* trip_shape_ids, RangedTrips trips) {
  const k2::StopTimesIndex& st = feed.stop_times;
  K6Index index;
  index.stop_shape_ids.reserve(feed.stops.size());

  // The runs in the order of the map, and the place of each trip of trip_ranges among them.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranged = trips.ranged;
  RangedPlaces place(0, RangedHash{&trips}, RangedEqual{&trips});
  place.reserve(feed.trips.size());
  for (std::uint32_t k = 0; k < ranged.size(); ++k) place.emplace(k, k);
  std::vector<Run> runs;
  runs.reserve(place.size());
  std::vector<std::uint32_t> run_of_ranged(ranged.size());
  for (auto& [k, at] : place) {
    const auto [start, end] = ranged[k];
    run_of_ranged[k] = static_cast<std::uint32_t>(runs.size());
    runs.emplace_back(trips.ids[k], std::span<const k2::StopTimeRow>(st.rows.data() + start, end - start));
    at = static_cast<std::uint32_t>(runs.size() - 1);
  }
  // The runs' stop patterns are numbered beside the join of the trips.txt records with the runs and the runs'
  // shapes: neither reads what the other makes.
  std::vector<std::string_view> run_shapes(runs.size());
  const auto join_records_and_shapes = [&] {
    index.record_run.assign(feed.trips.size(), K6Index::kNone);
    run_on_pool((feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
      const std::size_t end = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
      for (std::size_t k = part * kTripsPerPart; k < end; ++k) {
        if (auto at = place.find(std::string_view(feed.trips[k].trip_id)); at != place.end())
          index.record_run[k] = at->second;
      }
    });
    free_now(place);
    free_now(trips.ranged);
    free_now(trips.hash);
    // Each run's shape, a view without text for none.
    if (!trip_shape_ids) {
      shapes_of_records(feed, index.record_run, run_shapes);
    } else if (!trip_shape_ids->empty()) {
      run_on_pool((runs.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t p) {
        const std::size_t end = std::min(runs.size(), (p + 1) * kTripsPerPart);
        for (std::size_t k = p * kTripsPerPart; k < end; ++k) {
          if (auto shape = trip_shape_ids->find(runs[k].first); shape != trip_shape_ids->end()) {
            run_shapes[k] = shape->second;
          }
        }
      });
    }
  };
  run_side_by_side([&] { index.patterns = std::make_shared<const StopPatterns>(number_stop_patterns(runs)); },
                   join_records_and_shapes);
  const StopPatterns& patterns = *index.patterns;

  // Trips naming a shape, in the order of trip_ranges, with a small number per distinct shape; each run keeps the
  // number of its shape.
  std::vector<ShapedTrip> shaped;
  std::vector<std::string_view> shape_of_number;
  std::vector<std::uint32_t> run_numbers(runs.size(), 0);
  {
    std::size_t count = 0;
    for (std::string_view shape : run_shapes) count += shape.data() != nullptr;
    shaped.reserve(count);
    boost::unordered_flat_map<const char*, std::uint32_t> shape_numbers;
    for (const std::uint32_t run : run_of_ranged) {
      const std::string_view shape = run_shapes[run];
      if (shape.data() == nullptr) continue;
      auto [number, fresh] = shape_numbers.try_emplace(shape.data(), shape_of_number.size());
      if (fresh) shape_of_number.push_back(shape);
      shaped.push_back({runs[run].second, number->second, patterns.of_run[run]});
      run_numbers[run] = number->second + 1;
    }
  }
  free_now(run_of_ranged);
  free_now(run_shapes);

  // The line of each shaped trip's first row without a distance; the rows are walked in parts on the pool, and
  // only the results are put in order.
  auto find_missing_distances = [&] {
    if (shaped.empty()) return;
    std::vector<std::uint32_t> missing_line(runs.size(), 0);
    std::vector<std::uint8_t> missing(runs.size(), 0);
    const std::size_t parts = (runs.size() + kTripsPerPart - 1) / kTripsPerPart;
    run_on_pool(parts, [&](std::size_t p) {
      const std::size_t end = std::min(runs.size(), (p + 1) * kTripsPerPart);
      for (std::size_t k = p * kTripsPerPart; k < end; ++k) {
        if (k + kRowsAhead < end && run_numbers[k + kRowsAhead] != 0) {
          prefetch_shape_dists(st, runs[k + kRowsAhead].second);
        }
        if (run_numbers[k] == 0) continue;
        const auto& run = runs[k].second;
        auto gap = std::find_if(run.begin(), run.end(),
                                [&st](const k2::StopTimeRow& r) { return std::isnan(st.shape_dist(r)); });
        if (gap == run.end()) continue;
        missing[k] = 1;
        missing_line[k] = st.line(*gap);
      }
    });
    for (std::size_t k = 0; k < runs.size(); ++k) {
      if (missing[k]) index.missing_dist.push_back({missing_line[k], static_cast<std::uint32_t>(k)});
    }
  };
  // Independent views of the rows and the stops, each into its own member, built at once.
  run_side_by_side([&] { build_stop_shape_ids(st, shaped, shape_of_number, patterns.count, index.stop_shape_ids); },
                   find_missing_distances, [&] { index.stops = StopTable(feed); });

  index.trip_runs = std::move(runs);
  index.trip_run_shapes = RunShapes(std::move(run_numbers), std::move(shape_of_number));
  // Records in file order, so that a repeated trip_id leaves its last one.
  index.run_record.assign(index.trip_runs.size(), K6Index::kNone);
  for (std::size_t k = 0; k < index.record_run.size(); ++k) {
    if (index.record_run[k] != K6Index::kNone) index.run_record[index.record_run[k]] = static_cast<std::uint32_t>(k);
  }

  index.unsorted_seq = &st.unsorted_seq;
  index.stop_times_index = &st;
  return index;
}

}  // namespace

StopPatterns number_stop_patterns(std::span<const std::pair<std::string_view, K6Index::Run>> runs) {
  std::vector<std::uint32_t> first_departures(runs.size());
  std::vector<std::uint8_t> last_sequenced(runs.size());
  const std::vector<std::uint32_t> first = first_equal_items(
      runs.size(),
      [&](std::size_t k) {
        if (k + kRowsAhead < runs.size()) prefetch_rows(runs[k + kRowsAhead].second);
        first_departures[k] = K6Index::first_departure(runs[k].second);
        last_sequenced[k] = !runs[k].second.empty() && runs[k].second.back().stop_sequence != k2::kNoSequence;
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (const k2::StopTimeRow& row : runs[k].second) h = (h ^ row.stop_index) * 0x100000001b3ull;
        return h ^ runs[k].second.size();
      },
      [&](std::uint32_t a, std::uint32_t b) {
        const K6Index::Run x = runs[a].second, y = runs[b].second;
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const k2::StopTimeRow& p, const k2::StopTimeRow& q) {
                            return p.stop_index == q.stop_index;
                          });
      });
  StopPatterns out;
  out.of_run.resize(runs.size());
  // A pattern's first run comes before its others, so theirs is numbered by then.
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (first[k] == k) {
      out.of_run[k] = out.count++;
      out.first_runs.push_back(static_cast<std::uint32_t>(k));
    } else {
      out.of_run[k] = out.of_run[first[k]];
    }
  }
  out.first_departures = std::move(first_departures);
  out.last_sequenced = std::move(last_sequenced);
  return out;
}

std::vector<std::uint32_t> runs_in_trip_id_order(std::span<const std::pair<std::string_view, K6Index::Run>> runs) {
  // The ids are sorted by the twelve bytes after the prefix they all share, read as big-endian numbers (zeros past
  // the end, so that an id sorts before the ids it starts), and by the whole texts only where those are equal: a
  // sort comparing the texts themselves went through memcmp for each of its comparisons. Sixteen bytes an id, no
  // more than the sort's own.
  std::size_t shared = runs.empty() ? 0 : runs.front().first.size();
  for (const auto& [id, rows] : runs) {
    const std::string_view first = runs.front().first.substr(0, shared);
    shared = static_cast<std::size_t>(std::mismatch(first.begin(), first.end(), id.begin(), id.end()).first -
                                      first.begin());
  }
  struct Keyed {
    std::uint64_t head = 0;
    std::uint32_t tail = 0;
    std::uint32_t run = 0;
  };
  std::vector<Keyed> keyed(runs.size());
  const auto big_endian = [](std::string_view text, std::size_t from) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t at = from + i;
      word = word << 8 | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
    }
    return word;
  };
  constexpr std::size_t kPerPart = 8192;
  run_on_pool((runs.size() + kPerPart - 1) / kPerPart, [&](std::size_t part) {
    for (std::size_t k = part * kPerPart, end = std::min(runs.size(), (part + 1) * kPerPart); k < end; ++k) {
      const std::string_view id = runs[k].first;
      keyed[k] = {big_endian(id, shared), static_cast<std::uint32_t>(big_endian(id, shared + 8) >> 32),
                  static_cast<std::uint32_t>(k)};
    }
  });
  // The ids are distinct, so the sort on the pool leaves them as any sort would.
  sort_on_pool(keyed, [&runs](const Keyed& a, const Keyed& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.tail != b.tail) return a.tail < b.tail;
    return runs[a.run].first < runs[b.run].first;
  });
  std::vector<std::uint32_t> order(runs.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].run;
  return order;
}

K6Index build_k6_index(const k2::FeedTables& feed, const TripShapeIds& trip_shape_ids) {
  return index_of_ranged_trips(feed, &trip_shape_ids, ranged_trips(feed));
}

K6Index build_k6_index(const k2::FeedTables& feed) {
  // The runs' shapes come from the records the index joins with its runs: no trip-to-shape map is built.
  return index_of_ranged_trips(feed, nullptr, ranged_trips(feed));
}

k2::RecordRuns take_record_runs(K6Index& index, const k2::StopTimesIndex& stop_times) {
  k2::RecordRuns out;
  out.record_run = std::move(index.record_run);
  out.run_rows.reserve(index.trip_runs.size());
  for (const auto& [trip_id, rows] : index.trip_runs) {
    const auto start = static_cast<std::uint32_t>(rows.data() - stop_times.rows.data());
    out.run_rows.push_back({start, static_cast<std::uint32_t>(start + rows.size())});
  }
  return out;
}

RailIndex build_rail_index(const k2::FeedTables& feed) {
  ViewSet rail_routes;
  for (const k2::RouteRecord& route : feed.routes) {
    if (route.route_type && is_rail_route_type(*route.route_type)) rail_routes.insert(route.route_id);
  }
  RailIndex index;
  if (rail_routes.empty()) return index;
  const k2::TripLookup& lookup = feed.trip_lookup;
  for (const k2::TripRecord& trip : feed.trips) {
    if (!rail_routes.contains(k2::interned_text(lookup.route_ids, trip.route_index))) continue;
    index.rail_trip_ids.insert(trip.trip_id);
    if (trip.shape_index == 0 || trip.shape_index >= lookup.shape_ids.size()) continue;
    const std::string& shape_id = lookup.shape_ids[trip.shape_index];
    if (!shape_id.empty()) index.rail_shape_ids.insert(shape_id);
  }
  return index;
}

std::shared_ptr<const StopPatterns> SharedStopPatterns::get() {
  std::unique_lock<std::mutex> guard(lock_);
  if (numbered_) return numbered_;
  const bool first = !numbering_;
  numbering_ = true;
  guard.unlock();
  auto patterns = std::make_shared<const StopPatterns>(number_stop_patterns(runs_));
  if (first) {
    guard.lock();
    numbered_ = patterns;
  }
  return patterns;
}

std::shared_ptr<const StopPatterns> stop_patterns_of(SharedStopPatterns* shared,
                                                     std::span<const std::pair<std::string_view, K6Index::Run>> runs) {
  return shared ? shared->get() : std::make_shared<const StopPatterns>(number_stop_patterns(runs));
}

}  // namespace quellard::k6
