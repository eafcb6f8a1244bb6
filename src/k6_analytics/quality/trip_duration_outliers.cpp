// VAT_003: a trip whose duration lies far from that of the trips running the same stops at that time of day.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/free_now.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/network_checks.hpp"
#include "k6_analytics/entity_place.hpp"
#include "k6_analytics/prefetch.hpp"

namespace quellard::k6::network_checks {

namespace {

// Trips run the same pattern when they share the shape (or, without one, the route) and the stop sequence.
// The groups are judged in the order of a hash map keyed by the shape or route id and the sequence of stop_id
// texts ("" for a row without a stop), hashed as below; a map's layout follows only from its hashes and the order
// of its insertions, so a set of group numbers with the same hashes, filled in the same order, gives that order.
constexpr std::uint32_t kEmptyText = UINT32_MAX;

// The stop of a row as its stop index, or kEmptyText for a row without one (or naming the empty text): stop_intern
// holds each text once, so equal indices are equal texts.
struct StopNumbers {
  std::vector<std::uint32_t> canonical;
  std::uint32_t of(const k2::StopTimeRow& row) const {
    return row.stop_index < canonical.size() ? canonical[row.stop_index] : kEmptyText;
  }
};

// What a trip's grouping reads: its times and the hash of its pattern, worked out on the pool.
struct TripTimes {
  std::size_t hash = 0;
  std::uint32_t departure = 0;
  std::uint32_t duration = 0;
};

// A trip's pattern, read from its own rows rather than copied.
struct Pattern {
  bool by_shape = false;
  std::string_view id;
  std::span<const k2::StopTimeRow> rows;
};

std::size_t pattern_hash(const Pattern& p, const StopNumbers& numbers, const std::vector<std::size_t>& text_hash,
                         std::size_t empty_hash) {
  std::size_t h = std::hash<std::string_view>{}(p.id) ^ (p.by_shape ? 0x5bd1e995u : 0u);
  for (const k2::StopTimeRow& row : p.rows) {
    const std::uint32_t s = numbers.of(row);
    h ^= (s == kEmptyText ? empty_hash : text_hash[s]) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

// The pattern of trip_runs[k], for a trip that trips.txt lists; its shape is the one the index holds for it, from
// the same trip-to-shape map.
struct Patterns {
  const Context& ctx;
  Pattern of(std::size_t k) const {
    Pattern p;
    p.rows = ctx.index.trip_runs[k].second;
    const auto& shape = ctx.index.trip_run_shapes[k];
    p.by_shape = shape.has_value();
    p.id = p.by_shape ? *shape : *ctx.route_of_run(k);
    return p;
  }
};

bool same_pattern(const Pattern& a, const Pattern& b, const StopNumbers& numbers) {
  return a.by_shape == b.by_shape && a.id == b.id && a.rows.size() == b.rows.size() &&
         std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(),
                    [&](const k2::StopTimeRow& x, const k2::StopTimeRow& y) { return numbers.of(x) == numbers.of(y); });
}

struct TimetableEntry {
  std::string_view trip_id;
  std::string_view route_id;
  std::uint32_t duration = 0;
  std::uint32_t departure = 0;
  std::uint32_t count = 0;
};

// The element at index n / 2 of the ascending order: the upper middle for an even count.
template <class T>
T median(std::vector<T> values) {
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  return values[mid];
}

std::size_t band_of(std::uint32_t departure) {
  const std::uint32_t h = departure / 3600 % 24;
  if (h <= 5) return 0;
  if (h <= 9) return 1;
  if (h <= 15) return 2;
  if (h <= 19) return 3;
  return 4;
}

bool is_parsed_time(std::uint32_t t) { return t < k2::common::kTimeUnparsable; }

// By shorter or longer, then sigma or minutes, then repeated: each language words them by the form.
constexpr std::string_view kOutlierForms[] = {"VAT_003.shorter_sigma", "VAT_003.shorter_sigma_repeated",
                                              "VAT_003.shorter_min",   "VAT_003.shorter_min_repeated",
                                              "VAT_003.longer_sigma",  "VAT_003.longer_sigma_repeated",
                                              "VAT_003.longer_min",    "VAT_003.longer_min_repeated"};

void report(Context& ctx, const TimetableEntry& e, double expected, double deviation, double spread) {
  const std::uint32_t dmin = e.duration / 60;
  const double clamped = std::clamp(expected, 0.0, 4294967295.0);
  const std::uint32_t emin = static_cast<std::uint32_t>(clamped) / 60;
  const bool sigma = spread >= 30.0;
  const std::size_t form = (deviation < 0 ? 0 : 4) + (sigma ? 0 : 2) + (e.count >= 2 ? 1 : 0);
  Notice* n = raise_at(
      ctx.findings, {.type = EntityType::Trip, .id = e.trip_id, .file = "stop_times.txt"},
      {.rule = kOutlierForms[form],
       .field = "trip_id",
       .observed = [&] { return fmt::format("{}min (hour-based expected {}min)", dmin, emin); },
       .args = {{"trip", e.trip_id}},
       .lazy_args = {{"route", [&] { return std::string(ctx.maps.label_of(e.route_id)); }},
                     {"departure",
                      [&] { return fmt::format("{:02}:{:02}", e.departure / 3600, e.departure % 3600 / 60); }},
                     {"duration_min", [&] { return std::to_string(dmin); }},
                     {"expected_min", [&] { return std::to_string(emin); }},
                     {"deviation",
                      [&] {
                        return sigma ? fmt::format("{:+.1f}", deviation / (spread / 1.4826))
                                     : fmt::format("{:+}", std::llround(deviation / 60.0));
                      }},
                     {"repeats", [&] { return std::to_string(e.count); }}}});
  if (n && e.count >= 2) n->set_detail("duplicate_trips", std::to_string(e.count));
}

// What a group's finding reports; a group makes at most one.
struct Outlier {
  TimetableEntry entry;
  double expected = 0.0;
  double deviation = 0.0;
  double spread = 0.0;
};

// The group's trips, in the order of trip_runs.
std::optional<Outlier> evaluate_group(const Context& ctx, std::span<const std::uint32_t> trips,
                                      const std::vector<TripTimes>& times) {
  // Trips of the same duration and departure are one entry: the route of the first of them, the least trip_id.
  // The trips come in the order of trip_runs, which the sort keeps among equal times.
  std::vector<std::uint32_t> by_times(trips.begin(), trips.end());
  std::sort(by_times.begin(), by_times.end(), [&](std::uint32_t a, std::uint32_t b) {
    const TripTimes &x = times[a], &y = times[b];
    if (x.duration != y.duration) return x.duration < y.duration;
    return x.departure != y.departure ? x.departure < y.departure : a < b;
  });
  std::vector<TimetableEntry> entries;
  for (std::size_t i = 0; i < by_times.size(); ++i) {
    const std::uint32_t k = by_times[i];
    const std::string_view trip_id = ctx.index.trip_runs[k].first;
    const TripTimes& t = times[k];
    if (i == 0 || t.duration != entries.back().duration || t.departure != entries.back().departure) {
      entries.push_back(TimetableEntry{trip_id, *ctx.route_of_run(k), t.duration, t.departure, 0});
    }
    TimetableEntry& e = entries.back();
    if (trip_id < e.trip_id) e.trip_id = trip_id;
    ++e.count;
  }
  if (entries.size() < 5) return std::nullopt;
  std::sort(entries.begin(), entries.end(),
            [](const TimetableEntry& a, const TimetableEntry& b) { return a.trip_id < b.trip_id; });

  std::vector<std::uint32_t> durations;
  std::array<std::vector<std::uint32_t>, 5> by_band;
  for (const TimetableEntry& e : entries) {
    durations.push_back(e.duration);
    by_band[band_of(e.departure)].push_back(e.duration);
  }
  const std::uint32_t group_median = median(durations);
  if (group_median < 120) return std::nullopt;
  std::array<std::optional<double>, 5> band_median;
  for (std::size_t b = 0; b < 5; ++b) {
    if (by_band[b].size() >= 5) band_median[b] = static_cast<double>(median(by_band[b]));
  }
  std::vector<double> expected, residual;
  for (const TimetableEntry& e : entries) {
    expected.push_back(band_median[band_of(e.departure)].value_or(static_cast<double>(group_median)));
    residual.push_back(static_cast<double>(e.duration) - expected.back());
  }
  const double mid = median(residual);
  std::vector<double> spread_of;
  for (double r : residual) spread_of.push_back(std::fabs(r - mid));
  const double spread = median(spread_of) * 1.4826;
  const double threshold = ctx.config.duration_outlier_sigma * spread;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double r = std::fabs(residual[i]);
    if (r >= 300 && (spread < 1.0 || r > threshold)) return Outlier{entries[i], expected[i], residual[i], spread};
  }
  return std::nullopt;
}

}  // namespace

void trip_duration_outliers(Context& ctx) {
  const auto& intern = ctx.feed.stop_times.stop_intern;
  StopNumbers numbers;
  numbers.canonical.assign(intern.size(), kEmptyText);
  std::vector<std::size_t> text_hash(intern.size(), 0);
  for (std::size_t i = 0; i < intern.size(); ++i) {
    const std::string_view text = intern[i];
    if (text.empty()) continue;  // a stop naming the empty text reads as a row without one
    numbers.canonical[i] = static_cast<std::uint32_t>(i);
    text_hash[i] = std::hash<std::string_view>{}(text);
  }
  const std::size_t empty_hash = std::hash<std::string_view>{}(std::string_view());
  const auto& runs = ctx.index.trip_runs;
  const Patterns patterns{ctx};
  const StopPatterns& stop_patterns = *ctx.maps.stop_patterns;
  // The hash of the first run of each stop pattern, which the pattern's other runs of the same shape or route take
  // rather than reading their rows again.
  struct Known {
    Pattern pattern{};
    std::size_t hash = 0;
  };
  std::vector<Known> known(stop_patterns.count);
  {
    const std::vector<std::uint32_t>& first_runs = stop_patterns.first_runs;
    constexpr std::size_t kPatternsPerPart = 256;
    run_on_pool((first_runs.size() + kPatternsPerPart - 1) / kPatternsPerPart, [&](std::size_t part) {
      const std::size_t end = std::min(first_runs.size(), (part + 1) * kPatternsPerPart);
      for (std::size_t p = part * kPatternsPerPart; p < end; ++p) {
        if (!ctx.route_of_run(first_runs[p])) continue;
        known[p].pattern = patterns.of(first_runs[p]);
        known[p].hash = pattern_hash(known[p].pattern, numbers, text_hash, empty_hash);
      }
    });
  }
  // Each trip's times and hash in parts on the pool; the trips are then grouped in the order of trip_runs.
  constexpr std::uint32_t kUnused = UINT32_MAX;
  std::vector<TripTimes> times(runs.size());
  std::vector<std::uint32_t> group_of(runs.size(), kUnused);
  constexpr std::size_t kTripsPerPart = 2048;
  run_on_pool((runs.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t end = std::min(runs.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < end; ++k) {
      if (k + kRowsAhead < end) prefetch_rows(runs[k + kRowsAhead].second);
      const auto& rows = runs[k].second;
      if (rows.size() < 2 || !ctx.route_of_run(k)) continue;
      const std::uint32_t dep = rows.front().departure_time;
      const std::uint32_t arr = rows.back().arrival_time;
      if (!is_parsed_time(dep) || !is_parsed_time(arr) || arr <= dep) continue;
      const Pattern p = patterns.of(k);
      const Known& first = known[stop_patterns.of_run[k]];
      const bool same_key = first.pattern.rows.data() != nullptr && first.pattern.by_shape == p.by_shape &&
                            first.pattern.id.data() == p.id.data() && first.pattern.id.size() == p.id.size();
      times[k] = {same_key ? first.hash : pattern_hash(p, numbers, text_hash, empty_hash), dep, arr - dep};
      group_of[k] = 0;
    }
  });
  // Groups are numbered by their first trip; a trip stands for its group's key.
  struct TripHash {
    const std::vector<TripTimes>* times;
    std::size_t operator()(std::uint32_t k) const noexcept { return (*times)[k].hash; }
  };
  // Runs of one stop pattern have the same stops; others are compared row by row.
  struct TripEqual {
    const Patterns* patterns;
    const StopNumbers* numbers;
    const StopPatterns* stop_patterns;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      if (a == b) return true;
      const Pattern x = patterns->of(a), y = patterns->of(b);
      if (x.by_shape != y.by_shape || x.id != y.id) return false;
      return stop_patterns->of_run[a] == stop_patterns->of_run[b] || same_pattern(x, y, *numbers);
    }
  };
  // The trips are spread over shards by their hash, so that a group lies in one shard; each shard finds the
  // first trip of each of its trips' groups, walking them in order, and the groups are then numbered in the
  // order of their first trips.
  std::vector<std::uint32_t> first_trip;
  {
    constexpr std::size_t shards = 16;
    std::vector<std::vector<std::uint32_t>> shard_firsts(shards);
    run_on_pool(shards, [&](std::size_t shard) {
      boost::unordered_flat_map<std::uint32_t, std::uint32_t, TripHash, TripEqual> first(
          0, TripHash{&times}, TripEqual{&patterns, &numbers, &stop_patterns});
      for (std::size_t k = 0; k < runs.size(); ++k) {
        if (group_of[k] == kUnused || times[k].hash % shards != shard) continue;
        auto [it, fresh] = first.try_emplace(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k));
        if (fresh) shard_firsts[shard].push_back(static_cast<std::uint32_t>(k));
        group_of[k] = it->second;  // the group's first trip, for now
      }
    });
    for (std::vector<std::uint32_t>& firsts : shard_firsts) {
      first_trip.insert(first_trip.end(), firsts.begin(), firsts.end());
      free_now(firsts);
    }
    std::sort(first_trip.begin(), first_trip.end());
    std::vector<std::uint32_t> number_of(runs.size(), kUnused);
    for (std::size_t g = 0; g < first_trip.size(); ++g) number_of[first_trip[g]] = static_cast<std::uint32_t>(g);
    for (std::uint32_t& g : group_of)
      if (g != kUnused) g = number_of[g];
  }
  const std::size_t groups = first_trip.size();
  // Each group's trips in the order of trip_runs, one list after another.
  std::vector<std::uint32_t> starts(groups + 1, 0);
  for (std::uint32_t g : group_of)
    if (g != kUnused) ++starts[g + 1];
  for (std::size_t g = 0; g < groups; ++g) starts[g + 1] += starts[g];
  std::vector<std::uint32_t> trips(starts[groups]);
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t k = 0; k < runs.size(); ++k)
      if (group_of[k] != kUnused) trips[next[group_of[k]]++] = static_cast<std::uint32_t>(k);
  }
  free_now(group_of);
  std::vector<std::uint32_t> in_order;
  {
    struct GroupHash {
      const std::vector<TripTimes>* times;
      const std::vector<std::uint32_t>* first_trip;
      std::size_t operator()(std::uint32_t g) const noexcept { return (*times)[(*first_trip)[g]].hash; }
    };
    boost::unordered_flat_set<std::uint32_t, GroupHash> order(0, GroupHash{&times, &first_trip});
    for (std::uint32_t g = 0; g < groups; ++g) order.insert(g);
    in_order.assign(order.begin(), order.end());
  }
  free_now(first_trip);
  // The groups are judged side by side; their findings are made in the order of the groups.
  std::vector<std::optional<Outlier>> outliers(in_order.size());
  constexpr std::size_t kGroupsPerPart = 64;
  run_on_pool((in_order.size() + kGroupsPerPart - 1) / kGroupsPerPart, [&](std::size_t part) {
    const std::size_t end = std::min(in_order.size(), (part + 1) * kGroupsPerPart);
    for (std::size_t i = part * kGroupsPerPart; i < end; ++i) {
      const std::uint32_t g = in_order[i];
      const std::span<const std::uint32_t> members(trips.data() + starts[g], trips.data() + starts[g + 1]);
      outliers[i] = evaluate_group(ctx, members, times);
    }
  });
  for (const std::optional<Outlier>& o : outliers) {
    if (o) report(ctx, o->entry, o->expected, o->deviation, o->spread);
  }
}

}  // namespace quellard::k6::network_checks
