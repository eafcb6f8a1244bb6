// VAT_003: a trip whose duration lies far from that of the trips running the same stops at that time of day.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <span>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "core/worker_pool.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/vat_steps.hpp"

namespace quellard::k6::vat {

namespace {

// Trips run the same pattern when they share the shape (or, without one, the route) and the stop sequence.
// The sequence itself is part of the key, so two different sequences never share a group.
struct DurationGroupKey {
  bool by_shape = false;
  std::string_view id;
  std::vector<std::string_view> stops;  // "" for a row without a stop
  friend bool operator==(const DurationGroupKey&, const DurationGroupKey&) = default;
};

struct DurationGroupKeyHash {
  std::size_t operator()(const DurationGroupKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.id) ^ (k.by_shape ? 0x5bd1e995u : 0u);
    for (std::string_view s : k.stops) h ^= std::hash<std::string_view>{}(s) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

// A duration group keyed by stop numbers, each standing for one distinct stop_id text.
constexpr std::uint32_t kEmptyText = UINT32_MAX;

// The numbers of the stop_id texts, by stop index (kEmptyText for a stop naming the empty text).
struct StopNumbers {
  std::vector<std::uint32_t> canonical;
  std::uint32_t of(const k2::StopTimeRow& row) const {
    return row.stop_index < canonical.size() ? canonical[row.stop_index] : kEmptyText;
  }
};

// The stop sequence is read from the trip's own rows rather than copied: tens of thousands of trips would each
// hold a list of their stops.
struct NumberedKey {
  bool by_shape = false;
  std::string_view id;
  std::span<const k2::StopTimeRow> rows;
  const StopNumbers* numbers = nullptr;
  std::size_t hash = 0;  // worked out with the key, on the pool
  friend bool operator==(const NumberedKey& a, const NumberedKey& b) {
    return a.by_shape == b.by_shape && a.id == b.id && a.rows.size() == b.rows.size() &&
           std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(),
                      [&](const k2::StopTimeRow& x, const k2::StopTimeRow& y) {
                        return a.numbers->of(x) == b.numbers->of(y);
                      });
  }
};

std::size_t numbered_key_hash(const NumberedKey& k, const std::vector<std::size_t>& text_hash) {
  std::size_t h = std::hash<std::string_view>{}(k.id) ^ (k.by_shape ? 0x5bd1e995u : 0u);
  for (const k2::StopTimeRow& row : k.rows) {
    const std::uint32_t s = k.numbers->of(row);
    h ^= (s == kEmptyText ? 0 : text_hash[s]) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

struct NumberedKeyHash {
  std::size_t operator()(const NumberedKey& k) const noexcept { return k.hash; }
};

struct TripDurationSample {
  std::string_view trip_id;
  std::uint32_t duration = 0;
  std::uint32_t departure = 0;
  std::string_view route_id;
};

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

void report(Context& ctx, const TimetableEntry& e, double expected, double deviation, double spread) {
  const std::string label(ctx.maps.label_of(e.route_id));
  const std::string trip(e.trip_id);
  const std::string time = fmt::format(" {:02}:{:02} kalkışlı", e.departure / 3600, e.departure % 3600 / 60);
  const std::uint32_t dmin = e.duration / 60;
  const double clamped = std::clamp(expected, 0.0, 4294967295.0);
  const std::uint32_t emin = static_cast<std::uint32_t>(clamped) / 60;
  const char* direction = deviation < 0 ? "beklenenden kısa" : "beklenenden uzun";
  const std::string how = spread >= 30.0
                              ? fmt::format("{:+.1f}σ, {}", deviation / (spread / 1.4826), direction)
                              : fmt::format("{:+}dk, {}", std::llround(deviation / 60.0), direction);
  const std::string repeats =
      e.count >= 2 ? fmt::format(" Aynı tarife {} sefer kaydında tekrarlanıyor.", e.count) : std::string();
  Notice n = make_k6_notice(
      ctx.counter, "VAT_003", EntityType::Trip, trip, trip, "stop_times.txt", std::nullopt, "trip_id",
      fmt::format("{}min (hour-based expected {}min)", dmin, emin), std::nullopt,
      fmt::format("'{}' hattının '{}'{} seferinin süresi {}dk — bu saatte beklenen ~{}dk ({}).{}", label, trip, time,
                  dmin, emin, how, repeats),
      "stop_times.txt zaman değerlerini ve sefer güzergahını doğrulayın.");
  if (e.count >= 2) n.set_detail("duplicate_trips", std::to_string(e.count));
  ctx.notices.push_back(std::move(n));
}

// What a group's finding reports; a group makes at most one.
struct Outlier {
  TimetableEntry entry;
  double expected = 0.0;
  double deviation = 0.0;
  double spread = 0.0;
};

std::optional<Outlier> evaluate_group(const Context& ctx, const std::vector<TripDurationSample>& samples) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, TimetableEntry> folded;
  for (const TripDurationSample& s : samples) {
    auto [it, fresh] = folded.try_emplace({s.duration, s.departure},
                                          TimetableEntry{s.trip_id, s.route_id, s.duration, s.departure, 0});
    TimetableEntry& e = it->second;
    if (s.trip_id < e.trip_id) e.trip_id = s.trip_id;
    ++e.count;
  }
  if (folded.size() < 5) return std::nullopt;
  std::vector<TimetableEntry> entries;
  entries.reserve(folded.size());
  for (auto& [key, e] : folded) entries.push_back(e);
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
  // Trips are first grouped by stop numbers, one number per distinct stop_id text; the groups then enter the
  // map keyed by texts in the order they first appeared, which leaves that map exactly as grouping by texts
  // trip by trip would.
  const auto& intern = ctx.feed.stop_times.stop_intern;
  StopNumbers numbers_of_stops;
  std::vector<std::uint32_t>& canonical = numbers_of_stops.canonical;
  canonical.assign(intern.size(), kEmptyText);
  std::vector<std::size_t> text_hash;
  std::vector<std::string_view> text_of;
  {
    ViewMap<std::uint32_t> numbers;
    for (std::size_t i = 0; i < intern.size(); ++i) {
      const std::string_view text = intern[i];
      if (text.empty()) continue;  // a stop naming the empty text reads as a row without one
      auto [it, fresh] = numbers.try_emplace(text, static_cast<std::uint32_t>(text_of.size()));
      if (fresh) {
        text_of.push_back(text);
        text_hash.push_back(std::hash<std::string_view>{}(text));
      }
      canonical[i] = it->second;
    }
  }
  // Each trip's key is built and hashed in parts on the pool (its shape is the one the index holds for it, from
  // the same trip-to-shape map); the keys are then numbered in the order of trip_runs.
  struct Prepared {
    bool used = false;
    std::string_view route;
    std::uint32_t departure = 0;
    std::uint32_t duration = 0;
    NumberedKey key;
  };
  const auto& runs = ctx.index.trip_runs;
  const auto& run_shapes = ctx.index.trip_run_shapes;
  std::vector<Prepared> prepared(runs.size());
  constexpr std::size_t kTripsPerPart = 2048;
  run_on_pool((runs.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t end = std::min(runs.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < end; ++k) {
      const auto& [trip_id, rows] = runs[k];
      if (rows.size() < 2) continue;
      const std::optional<std::string_view> route = ctx.route_of_run(k);
      if (!route) continue;
      const std::uint32_t dep = rows.front().departure_time;
      const std::uint32_t arr = rows.back().arrival_time;
      if (!is_parsed_time(dep) || !is_parsed_time(arr) || arr <= dep) continue;
      Prepared& p = prepared[k];
      p.used = true;
      p.route = *route;
      p.departure = dep;
      p.duration = arr - dep;
      p.key.rows = rows;
      p.key.numbers = &numbers_of_stops;
      p.key.by_shape = run_shapes[k].has_value();
      p.key.id = p.key.by_shape ? *run_shapes[k] : *route;
      p.key.hash = numbered_key_hash(p.key, text_hash);
    }
  });
  boost::unordered_flat_map<NumberedKey, std::uint32_t, NumberedKeyHash> numbered;
  std::vector<std::vector<TripDurationSample>> samples_of;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    Prepared& p = prepared[k];
    if (!p.used) continue;
    auto [it, fresh] = numbered.try_emplace(std::move(p.key), static_cast<std::uint32_t>(samples_of.size()));
    if (fresh) samples_of.emplace_back();
    samples_of[it->second].push_back({runs[k].first, p.duration, p.departure, p.route});
  }
  prepared = {};
  std::vector<const NumberedKey*> key_of(samples_of.size());
  for (const auto& [key, number] : numbered) key_of[number] = &key;
  boost::unordered_flat_map<DurationGroupKey, std::vector<TripDurationSample>, DurationGroupKeyHash> groups;
  for (std::size_t g = 0; g < samples_of.size(); ++g) {
    DurationGroupKey key;
    key.by_shape = key_of[g]->by_shape;
    key.id = key_of[g]->id;
    key.stops.reserve(key_of[g]->rows.size());
    for (const k2::StopTimeRow& row : key_of[g]->rows) {
      const std::uint32_t s = numbers_of_stops.of(row);
      key.stops.push_back(s == kEmptyText ? std::string_view() : text_of[s]);
    }
    groups.emplace(std::move(key), std::move(samples_of[g]));
  }
  // The groups are judged side by side; their findings are made in the order of the groups.
  std::vector<const std::vector<TripDurationSample>*> in_order;
  in_order.reserve(groups.size());
  for (const auto& [key, samples] : groups) in_order.push_back(&samples);
  std::vector<std::optional<Outlier>> outliers(in_order.size());
  constexpr std::size_t kGroupsPerPart = 64;
  run_on_pool((in_order.size() + kGroupsPerPart - 1) / kGroupsPerPart, [&](std::size_t part) {
    const std::size_t end = std::min(in_order.size(), (part + 1) * kGroupsPerPart);
    for (std::size_t g = part * kGroupsPerPart; g < end; ++g) outliers[g] = evaluate_group(ctx, *in_order[g]);
  });
  for (const std::optional<Outlier>& o : outliers) {
    if (o) report(ctx, o->entry, o->expected, o->deviation, o->spread);
  }
}

}  // namespace quellard::k6::vat
