// K4::fare_rules, zone pairs: the origin/destination zones that the trips of a route really connect, each of which
// some priced fare_rules row must cover, an absent selector matching anything.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/free_now.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k4_cross_ref/fare_rules.hpp"
#include "k4_cross_ref/k4_ops.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k4 {

namespace {

constexpr std::size_t kMix = 1099511628211ull;
// An absent selector, matching anything.
constexpr std::uint32_t kAny = TextNumbering::kAbsent;

// (route_id, origin_id, destination_id) of a priced rule without contains_id, by number, kAny when absent.
using RuleKey = std::array<std::uint32_t, 3>;
struct RuleKeyHash {
  std::size_t operator()(const RuleKey& k) const noexcept { return ((std::size_t{k[0]} * kMix) ^ k[1]) * kMix ^ k[2]; }
};

// A stop of a trip: its zone's number shifted past the two bits of no pickup (1) and no drop-off (2).
using ZonePattern = std::vector<std::uint64_t>;
struct ZonePatternHash {
  std::size_t operator()(const ZonePattern& p) const noexcept {
    std::size_t seed = p.size();
    for (std::uint64_t z : p) seed = (seed ^ z) * kMix;
    return seed;
  }
};

// An (origin, destination) of zone numbers as origin << 32 | destination.
using ZoneOdSet = boost::unordered_flat_set<std::uint64_t>;

bool is_priced(const k2::FareAttributeRecord& f, const k3::EntityGraph& graph) {
  return f.price && std::isfinite(*f.price) && *f.price >= 0.0 &&
         k2::common::currency_minor_units(f.currency_type).has_value() &&
         graph.fare_ids.contains(std::string_view(f.fare_id));
}

// What add_pattern_pairs marks per zone, by zone number and stamped with the pattern, so that no pattern allocates
// or hashes for it.
struct PatternScratch {
  explicit PatternScratch(std::size_t zones) : origin_stamp(zones, 0), paired_stamp(zones, 0), paired_up_to(zones, 0) {}
  std::vector<std::uint32_t> origin_stamp;
  std::vector<std::uint32_t> paired_stamp;
  std::vector<std::uint32_t> paired_up_to;
  std::vector<std::uint32_t> origins;
  std::uint32_t stamp = 0;
};

// Adds every (origin, destination) of the pattern: an origin allows boarding and comes before a destination that
// allows alighting. Each destination zone is paired only with the origins that appeared since its last visit, so a
// long pattern costs its length plus its distinct pairs, not the square of its length.
void add_pattern_pairs(const ZonePattern& pattern, PatternScratch& s, ZoneOdSet& pairs) {
  ++s.stamp;
  s.origins.clear();
  for (std::uint64_t stop : pattern) {
    const auto zone = static_cast<std::uint32_t>(stop >> 2);
    if (!(stop & 2)) {
      if (s.paired_stamp[zone] != s.stamp) {
        s.paired_stamp[zone] = s.stamp;
        s.paired_up_to[zone] = 0;
      }
      std::uint32_t& done = s.paired_up_to[zone];
      for (; done < s.origins.size(); ++done) pairs.insert(std::uint64_t{s.origins[done]} << 32 | zone);
    }
    if (!(stop & 1) && s.origin_stamp[zone] != s.stamp) {
      s.origin_stamp[zone] = s.stamp;
      s.origins.push_back(zone);
    }
  }
}

}  // namespace

std::vector<std::string> format_zone_pair_examples(const std::set<ZonePair>& pairs, std::size_t limit) {
  std::vector<std::string> out;
  for (const auto& [route, origin, destination] : pairs) {
    if (out.size() >= limit) break;
    out.push_back(fmt::format("route_id={}, origin_id={}, destination_id={}", route, origin, destination));
  }
  return out;
}

void check_fare_zone_pairs(const k2::FeedTables& feed, const k3::EntityGraph& graph, const NumberedFareRules& rules,
                           FamilyNotices& family) {
  if (feed.fare_attributes.empty() || feed.fare_rules.empty() || feed.routes.empty() || feed.trips.empty()) return;

  // Priced fares by the number fare_rules.txt gives them; a priced fare no rule names needs none.
  std::vector<bool> priced(rules.fares.size(), false);
  bool any_priced = false;
  for (const k2::FareAttributeRecord& f : feed.fare_attributes) {
    if (!is_priced(f, graph)) continue;
    any_priced = true;
    if (const auto fare = rules.fares.find(f.fare_id)) priced[*fare] = true;
  }
  if (!any_priced) return;

  // What the priced rules say of each route they name, by the route's number; and the keys of the priced rules
  // without contains_id, split by hash into sets built side by side. The rows are read in ranges side by side.
  constexpr std::uint8_t kContainsRule = 1;
  constexpr std::uint8_t kZoneRule = 2;
  const std::size_t rows = rules.rows.size();
  const std::size_t key_parts = rows < kSplitFareRulesFrom ? 1 : std::min<std::size_t>(pool_worker_count(), 255);
  constexpr std::uint8_t kNoKey = 255;
  std::vector<std::uint8_t> key_part(rows, kNoKey);
  struct RangeSays {
    bool covers_all = false;
    bool routeless_zone_rule = false;
    std::vector<std::uint8_t> route_rules;
  };
  std::vector<RangeSays> ranges_say(key_parts);
  run_on_pool(key_parts, [&](std::size_t k) {
    RangeSays& says = ranges_say[k];
    says.route_rules.assign(rules.routes.size(), 0);
    for (std::size_t i = rows * k / key_parts; i < rows * (k + 1) / key_parts; ++i) {
      const NumberedFareRules::Row& r = rules.rows[i];
      if (!priced[r.fare]) continue;
      // A catch-all rule, or one by contains_id alone, covers every pair.
      if ((r.contains != kAny && r.route == kAny) ||
          (r.route == kAny && r.origin == kAny && r.destination == kAny && r.contains == kAny)) {
        says.covers_all = true;
        return;
      }
      if (r.contains == kAny) {
        key_part[i] = static_cast<std::uint8_t>(
            part_of_key(RuleKeyHash()({r.route, r.origin, r.destination}), key_parts));
      }
      const bool zoned = r.origin != kAny || r.destination != kAny;
      if (r.route == kAny) {
        says.routeless_zone_rule = says.routeless_zone_rule || zoned;
        continue;
      }
      if (r.contains != kAny) says.route_rules[r.route] |= kContainsRule;
      if (zoned) says.route_rules[r.route] |= kZoneRule;
    }
  });
  std::vector<std::uint8_t> route_rules(rules.routes.size(), 0);
  bool has_routeless_zone_rule = false;
  for (const RangeSays& says : ranges_say) {
    if (says.covers_all) return;
    has_routeless_zone_rule = has_routeless_zone_rule || says.routeless_zone_rule;
    for (std::size_t route = 0; route < route_rules.size(); ++route) route_rules[route] |= says.route_rules[route];
  }
  free_now(ranges_say);
  std::vector<boost::unordered_flat_set<RuleKey, RuleKeyHash>> zone_rule_keys(key_parts);
  run_on_pool(key_parts, [&](std::size_t k) {
    zone_rule_keys[k].reserve(rows / key_parts + 1);
    for (std::size_t i = 0; i < rows; ++i) {
      if (key_part[i] != k) continue;
      const NumberedFareRules::Row& r = rules.rows[i];
      zone_rule_keys[k].insert({r.route, r.origin, r.destination});
    }
  });
  free_now(key_part);
  const auto is_rule_key = [&](const RuleKey& key) {
    return zone_rule_keys[part_of_key(RuleKeyHash()(key), key_parts)].contains(key);
  };
  const k2::StopTimesIndex& st = feed.stop_times;
  // The routes the trips name, numbered on first use through the trips' interned route index; what each needs,
  // decided once; and the trips of each route checked.
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  enum class RouteUse : std::uint8_t { Skipped, Checked, Unzoned };
  const auto& route_texts = feed.trip_lookup.route_ids;
  std::vector<std::uint32_t> route_of_index(route_texts.size() + 1, kUnseen);
  TextNumbering trip_routes;
  std::vector<RouteUse> route_use;
  std::vector<std::vector<std::uint32_t>> trips_of_route;
  for (std::uint32_t t = 0; t < feed.trips.size(); ++t) {
    const k2::TripRecord& trip = feed.trips[t];
    std::uint32_t& route = route_of_index[std::min<std::size_t>(trip.route_index, route_texts.size())];
    if (route == kUnseen) {
      const std::string_view route_id = k2::interned_text(route_texts, trip.route_index);
      route = trip_routes.of(route_id);
      if (route == route_use.size()) {
        const std::optional<std::uint32_t> ruled = rules.routes.find(route_id);
        const std::uint8_t says = ruled ? route_rules[*ruled] : 0;
        const bool checked = graph.route_ids.contains(route_id) && !(says & kContainsRule) &&
                             (has_routeless_zone_rule || (says & kZoneRule));
        route_use.push_back(checked ? RouteUse::Checked : RouteUse::Skipped);
        trips_of_route.emplace_back();
      }
    }
    if (route_use[route] == RouteUse::Checked) trips_of_route[route].push_back(t);
  }

  // The zone numbering of the rules, extended with the zones of the stops the checked trips call at; the zone
  // number of each interned stop id (the last slot for a row without one).
  TextNumbering zones = rules.zones;
  constexpr std::uint32_t kNoZone = UINT32_MAX - 1;
  std::vector<std::uint32_t> zone_of_stop(st.stop_intern.size() + 1, kUnseen);
  std::vector<k2::TripRange> ranges(feed.trips.size());
  for (std::uint32_t route = 0; route < route_use.size(); ++route) {
    for (std::uint32_t t : trips_of_route[route]) {
      auto range = st.trip_ranges.find(std::string_view(feed.trips[t].trip_id));
      if (range == st.trip_ranges.end()) continue;
      const k2::TripRange r = range->second;
      if (r.end < r.start || r.end > st.rows.size()) throw InvariantError("stop_times trip range outside its rows");
      ranges[t] = r;
      for (std::uint32_t i = r.start; i < r.end; ++i) {
        const std::size_t slot = std::min<std::size_t>(st.rows[i].stop_index, st.stop_intern.size());
        std::uint32_t& number = zone_of_stop[slot];
        if (number != kUnseen) continue;
        const std::string_view stop_id = slot < st.stop_intern.size() ? std::string_view(st.stop_intern[slot])
                                                                      : std::string_view();
        auto stop = graph.stop_ids.find(stop_id);
        if (stop != graph.stop_ids.end() && stop->second >= feed.stops.size()) {
          throw InvariantError("stop position outside the stops list");
        }
        const std::string_view zone = stop == graph.stop_ids.end()
                                          ? std::string_view()
                                          : get_trimmed_value(feed.stops[stop->second].row, "zone_id");
        number = zone.empty() ? kNoZone : zones.of(zone);
      }
    }
  }

  // Each route's distinct zone patterns and the pairs no rule covers, route by route on the pool.
  auto covered = [&](std::optional<std::uint32_t> ruled, std::uint32_t origin, std::uint32_t destination) {
    for (std::uint32_t r : {ruled.value_or(kAny), kAny}) {
      for (std::uint32_t o : {origin, kAny}) {
        for (std::uint32_t d : {destination, kAny}) {
          if (is_rule_key(RuleKey{r, o, d})) return true;
        }
      }
    }
    return false;
  };
  std::vector<std::vector<std::uint64_t>> uncovered(route_use.size());
  const std::size_t parts = std::min<std::size_t>(route_use.size(), 4 * pool_worker_count());
  run_on_pool(parts, [&](std::size_t part) {
    PatternScratch scratch(zones.size());
    boost::unordered_flat_set<ZonePattern, ZonePatternHash> patterns;
    ZonePattern pattern;
    ZoneOdSet pairs;
    for (std::size_t route = part; route < route_use.size(); route += parts) {
      patterns.clear();
      bool zoned = true;
      for (std::uint32_t t : trips_of_route[route]) {
        const k2::TripRange r = ranges[t];
        pattern.clear();
        for (std::uint32_t i = r.start; i < r.end && zoned; ++i) {
          const k2::StopTimeRow& row = st.rows[i];
          const std::uint32_t zone = zone_of_stop[std::min<std::size_t>(row.stop_index, st.stop_intern.size())];
          zoned = zone != kNoZone;
          std::uint8_t f = 0;
          if (!st.no_pickup_drop_off.empty()) {
            auto flags = st.no_pickup_drop_off.find(row.line);
            if (flags != st.no_pickup_drop_off.end()) f = flags->second;
          }
          pattern.push_back(std::uint64_t{zone} << 2 | (f & 3u));
        }
        if (!zoned) break;
        if (pattern.size() >= 2 && !patterns.contains(pattern)) patterns.insert(pattern);
      }
      if (!zoned || patterns.empty()) continue;
      pairs.clear();
      for (const ZonePattern& p : patterns) add_pattern_pairs(p, scratch, pairs);
      // A route no rule names is matched by the rules without a route alone.
      const std::optional<std::uint32_t> ruled = rules.routes.find(trip_routes.name(route));
      for (std::uint64_t pair : pairs) {
        if (!covered(ruled, static_cast<std::uint32_t>(pair >> 32), static_cast<std::uint32_t>(pair))) {
          uncovered[route].push_back(pair);
        }
      }
    }
  });
  std::set<ZonePair> missing_zone_pairs;
  for (std::uint32_t route = 0; route < route_use.size(); ++route) {
    for (std::uint64_t pair : uncovered[route]) {
      missing_zone_pairs.emplace(trip_routes.name(route), zones.name(static_cast<std::uint32_t>(pair >> 32)),
                                 zones.name(static_cast<std::uint32_t>(pair)));
    }
  }
  if (missing_zone_pairs.empty()) return;

  const std::string n = std::to_string(missing_zone_pairs.size());
  const std::string examples = fmt::format("{}", fmt::join(format_zone_pair_examples(missing_zone_pairs, 5), "; "));
  Notice* notice = family.findings.add({.rule = "FRL_009",
                                        .entity_type = EntityType::Feed,
                                        .file = "fare_rules.txt",
                                        .field = "route_id|origin_id|destination_id",
                                        .observed = n,
                                        .expected = "0",
                                        .message = [&] {
                                          return i18n::tr_message("FRL_009", {{"pairs", n}, {"examples", examples}});
                                        }});
  if (!notice) return;
  notice->set_detail("missing_pairs", n);
  notice->set_detail("example_pairs", examples);
}

}  // namespace quellard::k4
