// VAT_001: routes of one type that serve nearly the same stops on a common day.
#include <algorithm>
#include <optional>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/network_checks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::network_checks {

namespace {

// Compares routes by the sets of stops they serve and reports pairs whose overlap, measured as
// shared stops over all distinct stops, reaches the threshold. Routes with enough stops and a
// known type become candidates, sorted by id. An index from stop to candidates then counts shared
// stops, so that pairs with none cost nothing. Service dates are gathered only for pairs that pass
// the overlap test, and can still rule a pair out.
constexpr std::size_t kMinStops = 5;
// Above this number the whole check is skipped; the list is not cut short.
constexpr std::size_t kMaxCandidates = 300;
constexpr double kThreshold = 0.85;

// The stop set is borrowed from the maps, which must stay unchanged while candidates are in use.
struct Candidate {
  std::string_view route_id;
  const ViewSet* stops = nullptr;
  std::uint32_t route_type = 0;
};

using DateSet = boost::unordered_flat_set<std::uint32_t>;

std::string display(const Maps& maps, std::string_view route_id) {
  const std::string_view label = maps.label_of(route_id);
  if (label == route_id) return fmt::format("'{}'", route_id);
  return fmt::format("'{}' (route_id '{}')", label, route_id);
}

}  // namespace

void route_similarity(Context& ctx) {
  const Maps& maps = ctx.maps;
  std::vector<Candidate> candidates;
  for (const auto& [route_id, stops] : maps.route_stops) {
    if (stops.size() < kMinStops) continue;
    auto type = maps.route_types.find(route_id);
    if (type == maps.route_types.end()) continue;
    candidates.push_back({route_id, &stops, type->second});
  }
  if (candidates.empty() || candidates.size() > kMaxCandidates) return;
  // Fixes the order of the findings whatever the map's order, and makes route_a the smaller id. It
  // must come before the index below, which stores positions in this vector.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.route_id < b.route_id; });

  // Only pairs that share a stop can reach the threshold: count shared stops through the stops' candidates
  // instead of intersecting every pair.
  ViewMap<std::vector<std::uint32_t>> candidates_at;
  for (std::uint32_t i = 0; i < candidates.size(); ++i) {
    for (std::string_view stop : *candidates[i].stops) candidates_at[stop].push_back(i);
  }

  // Every date on which some active service of the route runs; two routes share a day exactly when these meet.
  std::vector<std::optional<DateSet>> route_dates(candidates.size());
  // Fills a route's dates on first request and keeps them. The route must have an entry in
  // route_services, since the lookup is dereferenced unchecked. The vector is never resized, so
  // references to two routes' sets can be held together.
  auto dates_of = [&](std::uint32_t i) -> const DateSet& {
    if (!route_dates[i]) {
      DateSet dates;
      auto services = maps.route_services.find(candidates[i].route_id);
      for (std::string_view service : services->second) {
        auto it = ctx.derived.calendar_bitmap.find(service);
        if (it != ctx.derived.calendar_bitmap.end()) dates.insert(it->second.begin(), it->second.end());
      }
      route_dates[i] = std::move(dates);
    }
    return *route_dates[i];
  };

  std::vector<std::uint32_t> shared(candidates.size(), 0);
  std::vector<std::uint32_t> sharing_a_stop;
  for (std::uint32_t a = 0; a < candidates.size(); ++a) {
    sharing_a_stop.clear();
    for (std::string_view stop : *candidates[a].stops) {
      for (std::uint32_t b : candidates_at[stop]) {
        // Taking only later positions counts each pair once and leaves out the route itself.
        if (b <= a || candidates[b].route_type != candidates[a].route_type) continue;
        if (shared[b]++ == 0) sharing_a_stop.push_back(b);
      }
    }
    std::sort(sharing_a_stop.begin(), sharing_a_stop.end());
    for (std::uint32_t b : sharing_a_stop) {
      // Resets the counter as it is read, before any of the skips below, because the next route
      // expects all counters at zero.
      const std::uint32_t common = std::exchange(shared[b], 0);
      // Shared stops are in both sizes, so they are taken off once. Two routes of 20 stops sharing
      // 19 give 19 / 21, about 0.905, and pass; sharing 18 gives 18 / 22, about 0.818, and fail.
      const std::size_t all = candidates[a].stops->size() + candidates[b].stops->size() - common;
      const double jaccard = static_cast<double>(common) / static_cast<double>(all);
      if (jaccard < kThreshold) continue;
      if (!maps.route_services.contains(candidates[a].route_id) ||
          !maps.route_services.contains(candidates[b].route_id)) {
        continue;
      }
      const DateSet& da = dates_of(a);
      const DateSet& db = dates_of(b);
      // Dates are compared only when both routes have some; if either set is empty, the pair goes
      // on to be reported.
      if (!da.empty() && !db.empty()) {
        const DateSet& small = da.size() <= db.size() ? da : db;
        const DateSet& large = da.size() <= db.size() ? db : da;
        if (std::none_of(small.begin(), small.end(), [&](std::uint32_t d) { return large.contains(d); })) continue;
      }
      const std::string percent = fmt::format("{:.0f}", jaccard * 100);
      const std::string id_a(candidates[a].route_id);
      const std::string id_b(candidates[b].route_id);
      if (Notice* n = raise_at(
              ctx.findings, {.type = EntityType::Route, .id = id_a, .file = "routes.txt"},
              {.rule = "VAT_001",
               .field = "route_id",
               .observed = "Jaccard=" + percent + "%",
               .args = {{"route_a", display(maps, id_a)}, {"route_b", display(maps, id_b)}, {"percent", percent}}})) {
        n->set_detail("routes", id_a + "," + id_b);
        n->set_detail("route_b", id_b);
      }
    }
  }
}

}  // namespace quellard::k6::network_checks
