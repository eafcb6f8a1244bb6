// The task "K6::vat_analytics": the structure of the network, rule after rule over maps built once.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/free_now.hpp"
#include "core/text_hash.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/network_checks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace network_checks {

void add_route(RouteList& routes, std::string_view route) {
  auto at = std::lower_bound(routes.begin(), routes.end(), route);
  if (at == routes.end() || *at != route) routes.insert(at, route);
}

std::string_view Maps::label_of(std::string_view route_id) const {
  auto it = route_labels.find(route_id);
  return it == route_labels.end() ? route_id : it->second;
}

std::optional<std::string_view> Context::stop_id_of(const k2::StopTimeRow& row) const {
  const auto& intern = feed.stop_times.stop_intern;
  if (row.stop_index >= intern.size() || intern[row.stop_index].empty()) return std::nullopt;
  return std::string_view(intern[row.stop_index]);
}

std::optional<std::string_view> Context::route_of_run(std::size_t k) const {
  const std::uint32_t route = maps.run_routes[k];
  if (route == Maps::kNoRoute) return std::nullopt;
  return k2::interned_text(feed.trip_lookup.route_ids, route);
}

namespace {

// The routes' labels and types, the stops' names, the stops of transfers.txt and the services of each typed route.
void build_name_and_type_maps(const FeedTables& feed, Maps& m) {
  const k2::TripLookup& lookup = feed.trip_lookup;
  for (const k2::RouteRecord& route : feed.routes) {
    const bool short_name = route.route_short_name && !route.route_short_name->empty();
    m.route_labels.insert_or_assign(std::string_view(route.route_id), short_name
                                                                          ? std::string_view(*route.route_short_name)
                                                                          : std::string_view(route.route_id));
  }
  for (const k2::RouteRecord& route : feed.routes) {
    if (route.route_type) m.route_types.insert_or_assign(std::string_view(route.route_id), *route.route_type);
  }
  for (const k2::TransferRecord& transfer : feed.transfers) {
    if (!transfer.from_stop_id.empty()) m.transfer_stops.insert(transfer.from_stop_id);
    if (!transfer.to_stop_id.empty()) m.transfer_stops.insert(transfer.to_stop_id);
  }
  // Only routes with a type can be compared, so a route that routes.txt does not type gets no set.
  for (const k2::TripRecord& trip : feed.trips) {
    const std::string_view route = k2::interned_text(lookup.route_ids, trip.route_index);
    if (!m.route_types.contains(route)) continue;
    m.route_services[route].insert(k2::interned_text(lookup.service_ids, trip.service_index));
  }
}

// The route of each trip run, and the stops each route's trips reach.
void build_route_reach_maps(const Context& ctx, Maps& m) {
  const FeedTables& feed = ctx.feed;
  // Each run takes the route of the last trips.txt record of its trip_id, which the index already knows, so no
  // map by trip_id is built.
  const auto& runs = ctx.index.trip_runs;
  m.run_routes.assign(runs.size(), Maps::kNoRoute);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::uint32_t record = k < ctx.index.run_record.size() ? ctx.index.run_record[k] : K6Index::kNone;
    if (record != K6Index::kNone) m.run_routes[k] = feed.trips[record].route_index;
  }
  // The trips in the order of trip_runs, numbered by the address of their route text in order of first
  // appearance (one text has one address but the empty one).
  constexpr std::uint32_t kNoRoute = UINT32_MAX;
  std::vector<std::uint32_t> number_of(runs.size(), kNoRoute);
  std::vector<std::string_view> route_text;
  {
    boost::unordered_flat_map<const char*, std::uint32_t> numbers;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const std::optional<std::string_view> route = ctx.route_of_run(k);
      if (!route) continue;
      auto [it, fresh] = numbers.try_emplace(route->data(), static_cast<std::uint32_t>(route_text.size()));
      if (fresh) route_text.push_back(*route);
      number_of[k] = it->second;
    }
  }
  // The rows where a route first reaches a stop, route by route on the pool; only those insert anything.
  const auto& intern = feed.stop_times.stop_intern;
  std::vector<std::uint32_t> starts(route_text.size() + 1, 0);
  for (std::uint32_t n : number_of)
    if (n != kNoRoute) ++starts[n + 1];
  for (std::size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  std::vector<std::uint32_t> trips_of_route(starts.back());
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t k = 0; k < runs.size(); ++k)
      if (number_of[k] != kNoRoute) trips_of_route[next[number_of[k]]++] = static_cast<std::uint32_t>(k);
  }
  // A trip repeating the stops of an earlier trip of its route reaches no stop first.
  const std::vector<std::uint32_t>& pattern_of = m.stop_patterns->of_run;
  std::vector<std::vector<std::uint32_t>> first_rows(runs.size());
  constexpr std::size_t kRoutesPerPart = 16;
  run_on_pool((route_text.size() + kRoutesPerPart - 1) / kRoutesPerPart, [&](std::size_t part) {
    std::vector<std::uint32_t> mark(intern.size(), 0);
    std::vector<std::uint32_t> pattern_mark(m.stop_patterns->count, 0);
    const std::size_t end = std::min(route_text.size(), (part + 1) * kRoutesPerPart);
    for (std::size_t r = part * kRoutesPerPart; r < end; ++r) {
      const auto stamp = static_cast<std::uint32_t>(r + 1);
      for (std::uint32_t i = starts[r]; i < starts[r + 1]; ++i) {
        const std::uint32_t k = trips_of_route[i];
        if (pattern_mark[pattern_of[k]] == stamp) continue;
        pattern_mark[pattern_of[k]] = stamp;
        const auto& rows = runs[k].second;
        for (std::size_t j = 0; j < rows.size(); ++j) {
          const std::uint32_t stop = rows[j].stop_index;
          if (stop >= intern.size() || intern[stop].empty() || mark[stop] == stamp) continue;
          mark[stop] = stamp;
          first_rows[k].push_back(static_cast<std::uint32_t>(j));
        }
      }
    }
  });
  // In the order of trip_runs, as row by row: each route's entries appear with its first trip.
  std::vector<std::uint32_t> trips_of(route_text.size(), 0);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::uint32_t n = number_of[k];
    if (n == kNoRoute) continue;
    const std::string_view route = route_text[n];
    if (trips_of[n]++ == 0) {
      m.route_trip_counts.try_emplace(route, 0);
      m.route_stops.try_emplace(route);
    }
    if (first_rows[k].empty()) continue;
    ViewSet& stops = m.route_stops.find(route)->second;
    for (std::uint32_t j : first_rows[k]) {
      const std::string_view stop = intern[runs[k].second[j].stop_index];
      stops.insert(stop);
      add_route(m.stop_routes[stop], route);
    }
  }
  for (std::size_t n = 0; n < route_text.size(); ++n) m.route_trip_counts[route_text[n]] += trips_of[n];
}

void build_maps(const Context& ctx, Maps& m) {
  // The two sets of maps read nothing of each other, so they are built at once.
  run_side_by_side(
      [&] {
        m.stop_patterns = stop_patterns_of(ctx.patterns, ctx.index.trip_runs);
        build_route_reach_maps(ctx, m);
      },
      [&] { build_name_and_type_maps(ctx.feed, m); });
}

void service_concentration(Context& ctx) {
  std::uint64_t total = 0;
  for (const auto& [route_id, count] : ctx.maps.route_trip_counts) total += count;
  if (ctx.maps.route_trip_counts.size() < 3 || total < 50) return;
  for (const auto& [route_id, count] : ctx.maps.route_trip_counts) {
    const double share = static_cast<double>(count) / static_cast<double>(total);
    if (share < 0.4) continue;
    const std::string percent = fmt::format("{:.0f}", share * 100);
    const std::string id(route_id);
    raise_at(ctx.findings, {.type = EntityType::Route, .id = id, .file = "routes.txt"},
             {.rule = "VAT_006",
              .field = "route_id",
              .observed = fmt::format("{}/{} (%{})", count, total, percent),
              .args = {{"route_label", ctx.maps.label_of(route_id)},
                       {"total", std::to_string(total)},
                       {"trips", std::to_string(count)},
                       {"percent", percent}}});
  }
}

// The counts are sorted before they are read: the faster hash.
struct RouteServiceHash {
  using is_avalanching = void;
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const noexcept {
    return hash_text(k.second, hash_text(k.first));
  }
};

void trip_volume(Context& ctx) {
  const k2::TripLookup& lookup = ctx.feed.trip_lookup;
  boost::unordered_flat_map<std::pair<std::string_view, std::string_view>, std::uint32_t, RouteServiceHash> counts;
  for (const k2::TripRecord& trip : ctx.feed.trips) {
    if (trip.route_index >= lookup.route_ids.size() || lookup.route_ids[trip.route_index].empty()) continue;
    ++counts[{lookup.route_ids[trip.route_index], k2::interned_text(lookup.service_ids, trip.service_index)}];
  }
  std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::uint32_t>> groups(counts.begin(),
                                                                                              counts.end());
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::uint32_t limit = ctx.config.max_trips_per_route;
  for (const auto& [key, count] : groups) {
    if (count <= limit) continue;
    const auto& [route_id, service_id] = key;
    const std::string id(route_id);
    const std::string label(ctx.maps.label_of(route_id));
    const std::string trips = std::to_string(count);
    if (Notice* n = raise_at(ctx.findings, {.type = EntityType::Route, .id = id, .file = "trips.txt"},
                             {.rule = "OPR_024",
                              .observed = trips,
                              .expected = "≤" + std::to_string(limit),
                              .args = {{"route_label", label}, {"service", service_id}, {"trips", trips}}})) {
      n->service_id = std::string(service_id);
      n->set_detail("route_label", label);
    }
  }
}

// A sum of seconds and a count of trips over the trips' runs of rows, the same in any order: read in parts side by
// side, in the order they lie in memory, rather than in the order of the trip map. `add` gives a run's seconds, or
// nothing for a run not counted.
template <class Add>
std::pair<std::uint64_t, std::uint64_t> sum_over_runs(const Context& ctx, const Add& add) {
  const auto& runs = ctx.index.trip_runs;
  constexpr std::size_t kTripsPerPart = 8192;
  const std::size_t parts = (runs.size() + kTripsPerPart - 1) / kTripsPerPart;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> part_sums(parts);
  run_on_pool(parts, [&](std::size_t part) {
    std::uint64_t sum = 0, trips = 0;
    const std::size_t end = std::min(runs.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < end; ++k) {
      if (const std::optional<std::uint64_t> seconds = add(runs[k].second)) {
        sum += *seconds;
        ++trips;
      }
    }
    part_sums[part] = {sum, trips};
  });
  std::uint64_t sum = 0, trips = 0;
  for (const auto& [part_sum, part_trips] : part_sums) {
    sum += part_sum;
    trips += part_trips;
  }
  return {sum, trips};
}

// Whether the trips' mean duration is surely 60 s or more, read from each trip's first and last rows alone: a
// trip lasts at least the time between their departures, and only a trip of two rows or more is counted.
bool surely_long_trips(const Context& ctx) {
  const auto [least, most_trips] = sum_over_runs(ctx, [](K6Index::Run rows) -> std::optional<std::uint64_t> {
    if (rows.size() < 2) return std::nullopt;
    const std::uint32_t a = rows.front().departure_time, b = rows.back().departure_time;
    if (a >= k2::common::kTimeUnparsable || b >= k2::common::kTimeUnparsable) return 0;
    return a < b ? b - a : a - b;
  });
  return least >= 60 * most_trips;
}

void feed_trip_duration(Context& ctx) {
  if (surely_long_trips(ctx)) return;
  const auto [sum, trips] = sum_over_runs(ctx, [](K6Index::Run rows) -> std::optional<std::uint64_t> {
    std::optional<std::uint32_t> lo, hi;
    for (const k2::StopTimeRow& row : rows) {
      const std::uint32_t t = row.departure_time;
      if (t >= k2::common::kTimeUnparsable) continue;
      lo = std::min(lo.value_or(t), t);
      hi = std::max(hi.value_or(t), t);
    }
    if (!lo || *hi <= *lo) return std::nullopt;
    return *hi - *lo;
  });
  if (trips < 5) return;
  const std::uint64_t mean = sum / trips;
  if (mean >= 60) return;
  const std::string seconds = std::to_string(mean);
  raise_at(ctx.findings, {.file = "stop_times.txt"},
           {.rule = "OPR_025", .observed = seconds + "s", .expected = "≥60s", .args = {{"seconds", seconds}}});
}

void shared_shapes(Context& ctx) {
  const std::size_t routes = ctx.feed.routes.size();
  if (routes <= 2) return;
  const k2::TripLookup& lookup = ctx.feed.trip_lookup;
  ViewMap<LookupSet> shape_routes;  // walked in order; a route set is only counted
  for (const k2::TripRecord& trip : ctx.feed.trips) {
    if (trip.shape_index == 0 || trip.shape_index >= lookup.shape_ids.size()) continue;
    if (trip.route_index >= lookup.route_ids.size()) continue;
    const std::string_view shape = lookup.shape_ids[trip.shape_index];
    const std::string_view route = lookup.route_ids[trip.route_index];
    if (!shape.empty() && !route.empty()) shape_routes[shape].insert(route);
  }
  const auto limit = static_cast<std::uint64_t>(std::ceil(static_cast<double>(routes) * 0.3));
  for (const auto& [shape_id, route_set] : shape_routes) {
    const std::size_t k = route_set.size();
    if (k < 3 || k <= limit) continue;
    const std::string percent = fmt::format("{:.0f}", static_cast<double>(k) / static_cast<double>(routes) * 100);
    const std::string id(shape_id);
    const std::string count = std::to_string(k);
    const MessageArgs::Arg args[] = {{"shape", id}, {"route_count", count}, {"percent", percent}};
    ctx.findings.add({.rule = "VAT_008",
                      .entity_type = EntityType::Shape,
                      .entity_id = id,
                      .file = "trips.txt",
                      .observed = fmt::format("{}% ({} routes)", percent, k),
                      .expected = fmt::format("≤{} routes", limit),
                      .form = "VAT_008",
                      .args = args});
  }
}

void network_structure_body(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                            const K6Index& index, const FileAvailability& availability, NoticeSink& findings,
                            SharedStopPatterns* patterns) {
  Maps maps;
  Context ctx{.feed = feed,
              .derived = derived,
              .config = config,
              .index = index,
              .findings = findings,
              .maps = maps,
              .availability = availability,
              .patterns = patterns};
  build_maps(ctx, maps);
  route_similarity(ctx);
  free_now(maps.route_services);
  const StopStructures stops = build_stop_structures(feed, index.stops, config);
  // The rules after the maps read them only: each runs on the pool into its own list, joined in this order.
  const std::function<void(Context&)> rules[] = {
      [&](Context& c) { transfer_hubs(c, stops); },      [](Context& c) { trip_duration_outliers(c); },
      [](Context& c) { isolated_clusters(c); },          [](Context& c) { service_concentration(c); },
      [&](Context& c) { terminus_transfers(c, stops); }, [](Context& c) { trip_volume(c); },
      [](Context& c) { feed_trip_duration(c); },         [](Context& c) { shared_shapes(c); },
  };
  constexpr std::size_t kRules = std::size(rules);
  // The rules as they are claimed, longest first: the clusters' walk, mostly on one thread, then the durations' split
  // in parts; a long rule claimed last would hold the task up alone.
  constexpr std::size_t kRulesLongestFirst[kRules] = {2, 1, 4, 0, 6, 5, 7, 3};
  std::vector<NoticeList> found(kRules);
  run_on_pool(kRules, [&](std::size_t claimed) {
    const std::size_t k = kRulesLongestFirst[claimed];
    NoticeSink own_findings(kK6Findings, found[k]);
    Context own{.feed = feed,
                .derived = derived,
                .config = config,
                .index = index,
                .findings = own_findings,
                .maps = maps,
                .availability = availability};
    rules[k](own);
  });
  for (std::size_t k = 0; k < kRules; ++k) {
    std::move(found[k].begin(), found[k].end(), std::back_inserter(findings.list()));
  }
}

}  // namespace

}  // namespace network_checks

NoticeList network_structure(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                             const K6Index& index, FileAvailability availability, SharedStopPatterns* patterns) {
  StageTimer timer("K6::vat_analytics");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  network_checks::network_structure_body(feed, derived, config, index, availability, findings, patterns);
  return notices;
}

}  // namespace quellard::k6
