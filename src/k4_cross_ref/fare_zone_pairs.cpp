// K4::fare_rules, zone pairs: the origin/destination zones that the trips of a route really connect, each of which
// some priced fare_rules row must cover, an absent selector matching anything.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/entity_place.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k4_cross_ref/fare_rules.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

namespace {

constexpr std::size_t kMix = 1099511628211ull;
// An absent selector, matching anything.
constexpr std::uint32_t kAny = TextNumbering::kAbsent;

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

// The priced fares by the number fare_rules.txt gives them, or none when no fare is priced; a priced fare no rule
// names needs none.
std::optional<std::vector<bool>> priced_fares(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                                              const NumberedFareRules& rules) {
  std::vector<bool> priced(rules.fares.size(), false);
  bool any_priced = false;
  for (const k2::FareAttributeRecord& f : feed.fare_attributes) {
    if (!is_priced(f, graph)) continue;
    any_priced = true;
    if (const auto fare = rules.fares.find(f.fare_id)) priced[*fare] = true;
  }
  if (!any_priced) return std::nullopt;
  return priced;
}

// What a route's priced rules are, as bits.
constexpr std::uint8_t kContainsRule = 1;
constexpr std::uint8_t kZoneRule = 2;

// What the priced rules say: the kinds of rule that name each route (by the rules' route number), whether a rule
// without a route names zones, and the (origin, destination) keys of the rules without contains_id. The keys of
// the rules that name a route and both zones are listed by route, and taken off the pairs of that route's trips,
// each looked up once in a small set; the others (an absent zone matching any) are held in a set per route number
// and a last one for the rules without a route, which holds all their keys. A zone-priced feed has hundreds of
// thousands of rules: their keys were put into sets only to be looked up by as many pairs.
struct PricedRules {
  std::vector<std::uint8_t> route_rules;
  bool has_routeless_zone_rule = false;
  std::vector<std::uint64_t> exact_keys;  // by route number, from exact_from[route] up to exact_from[route + 1]
  std::vector<std::size_t> exact_from;
  std::vector<ZoneOdSet> other_keys;

  // Whether a rule other than those of exact_keys covers (origin, destination) on a route of the rules' number
  // `ruled`; a route no rule names is matched by the rules without a route alone.
  bool covers_otherwise(std::optional<std::uint32_t> ruled, std::uint32_t origin, std::uint32_t destination) const {
    const ZoneOdSet& routeless = other_keys.back();
    for (const ZoneOdSet* keys : {ruled ? &other_keys[*ruled] : &routeless, &routeless}) {
      if (keys->empty()) continue;
      for (std::uint32_t o : {origin, kAny}) {
        for (std::uint32_t d : {destination, kAny}) {
          if (keys->contains(std::uint64_t{o} << 32 | d)) return true;
        }
      }
    }
    return false;
  }
};

// A catch-all rule, or one by contains_id alone, covers every pair.
bool covers_all(const NumberedFareRules::Row& r) {
  return (r.contains != kAny && r.route == kAny) ||
         (r.route == kAny && r.origin == kAny && r.destination == kAny && r.contains == kAny);
}

// A rule of exact_keys: without contains_id, with a route and both zones.
bool is_exact(const NumberedFareRules::Row& r) {
  return r.contains == kAny && r.route != kAny && r.origin != kAny && r.destination != kAny;
}

std::uint64_t key_of(const NumberedFareRules::Row& r) { return std::uint64_t{r.origin} << 32 | r.destination; }

// The priced rules, or none when one of them covers every pair. The rows are read in ranges side by side: each
// range counts its exact keys by route, then writes them into their places, in row order within a route.
std::optional<PricedRules> read_priced_rules(const NumberedFareRules& rules, const std::vector<bool>& priced) {
  PricedRules said;
  const std::size_t rows = rules.rows.size();
  const std::size_t parts = fare_rules_parts(rows, 256);
  const std::size_t routes = rules.routes.size();  // the set of the rules without a route
  const auto range = [&](std::size_t k) { return std::pair{rows * k / parts, rows * (k + 1) / parts}; };
  struct RangeSays {
    bool covers_all = false;
    bool routeless_zone_rule = false;
    std::vector<std::uint8_t> route_rules;
    std::vector<std::size_t> exact;                                 // by route: the count, then where the next goes
    std::vector<std::pair<std::size_t, std::uint64_t>> other_keys;  // (set, key), in row order
  };
  std::vector<RangeSays> ranges_say(parts);
  run_on_pool(parts, [&](std::size_t k) {
    RangeSays& says = ranges_say[k];
    says.route_rules.assign(routes, 0);
    says.exact.assign(routes, 0);
    for (auto [i, end] = range(k); i < end; ++i) {
      const NumberedFareRules::Row& r = rules.rows[i];
      if (!priced[r.fare]) continue;
      if (covers_all(r)) {
        says.covers_all = true;
        return;
      }
      if (is_exact(r)) {
        ++says.exact[r.route];
      } else if (r.contains == kAny) {
        says.other_keys.emplace_back(r.route == kAny ? routes : std::size_t{r.route}, key_of(r));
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
  said.route_rules.assign(routes, 0);
  for (const RangeSays& says : ranges_say) {
    if (says.covers_all) return std::nullopt;
    said.has_routeless_zone_rule = said.has_routeless_zone_rule || says.routeless_zone_rule;
    for (std::size_t route = 0; route < routes; ++route) said.route_rules[route] |= says.route_rules[route];
  }
  said.exact_from.assign(routes + 1, 0);
  for (std::size_t route = 0; route < routes; ++route) {
    std::size_t at = said.exact_from[route];
    for (RangeSays& says : ranges_say) at += std::exchange(says.exact[route], at);
    said.exact_from[route + 1] = at;
  }
  said.exact_keys.resize(said.exact_from[routes]);
  run_on_pool(parts, [&](std::size_t k) {
    std::vector<std::size_t>& at = ranges_say[k].exact;
    for (auto [i, end] = range(k); i < end; ++i) {
      const NumberedFareRules::Row& r = rules.rows[i];
      if (priced[r.fare] && is_exact(r)) said.exact_keys[at[r.route]++] = key_of(r);
    }
  });
  said.other_keys.resize(routes + 1);
  for (const RangeSays& says : ranges_say) {
    for (const auto& [set, key] : says.other_keys) said.other_keys[set].insert(key);
  }
  return said;
}

constexpr std::uint32_t kUnseen = UINT32_MAX;

// The routes the trips name, numbered on first use, and the trips of each: only of the routes that need checking
// (known, without a contains_id rule, and matched by some zone rule), the others left without trips.
struct CheckedRoutes {
  TextNumbering names;
  std::vector<std::vector<std::uint32_t>> trips;
};

CheckedRoutes checked_routes(const k2::FeedTables& feed, const k3::EntityGraph& graph, const NumberedFareRules& rules,
                             const PricedRules& said) {
  // The routes are numbered through the trips' interned route index, and what each needs decided once.
  const auto& route_texts = feed.trip_lookup.route_ids;
  std::vector<std::uint32_t> route_of_index(route_texts.size() + 1, kUnseen);
  CheckedRoutes out;
  std::vector<bool> checked;
  // A trip listed again under the same route calls at the same zones: each route walks a trip's rows once.
  boost::unordered_flat_set<std::pair<std::uint32_t, std::uint64_t>> listed;
  for (std::uint32_t t = 0; t < feed.trips.size(); ++t) {
    const k2::TripRecord& trip = feed.trips[t];
    std::uint32_t& route = route_of_index[std::min<std::size_t>(trip.route_index, route_texts.size())];
    if (route == kUnseen) {
      const std::string_view route_id = k2::interned_text(route_texts, trip.route_index);
      route = out.names.of(route_id);
      if (route == checked.size()) {
        const std::optional<std::uint32_t> ruled = rules.routes.find(route_id);
        const std::uint8_t says = ruled ? said.route_rules[*ruled] : 0;
        checked.push_back(graph.route_ids.contains(route_id) && !(says & kContainsRule) &&
                          (said.has_routeless_zone_rule || (says & kZoneRule)));
        out.trips.emplace_back();
      }
    }
    if (!checked[route]) continue;
    auto first = graph.trip_ids.find(trip.trip_id);
    if (first != graph.trip_ids.end() && !listed.insert({route, first->second}).second) continue;
    out.trips[route].push_back(t);
  }
  return out;
}

constexpr std::uint32_t kNoZone = UINT32_MAX - 1;

// What the walk of the checked trips reads: the zone numbering of the rules, extended with the zones of the stops
// the checked trips call at; the zone number of each interned stop id (the last slot for a row without one, kNoZone
// for a stop without a zone); each checked trip's range of stop_times rows.
struct TripZones {
  TextNumbering zones{};
  std::vector<std::uint32_t> zone_of_stop{};
  std::vector<k2::TripRange> ranges{};
};

TripZones trip_zones(const k2::FeedTables& feed, const k3::EntityGraph& graph, const NumberedFareRules& rules,
                     const CheckedRoutes& routes) {
  const k2::StopTimesIndex& st = feed.stop_times;
  TripZones out{.zones = rules.zones,
                .zone_of_stop = std::vector<std::uint32_t>(st.stop_intern.size() + 1, kUnseen),
                .ranges = std::vector<k2::TripRange>(feed.trips.size())};
  for (const std::vector<std::uint32_t>& trips : routes.trips) {
    for (std::uint32_t t : trips) {
      auto range = st.trip_ranges.find(std::string_view(feed.trips[t].trip_id));
      if (range == st.trip_ranges.end()) continue;
      const k2::TripRange r = range->second;
      if (r.end < r.start || r.end > st.rows.size()) throw InvariantError("stop_times trip range outside its rows");
      out.ranges[t] = r;
      for (std::uint32_t i = r.start; i < r.end; ++i) {
        const std::size_t slot = std::min<std::size_t>(st.rows[i].stop_index, st.stop_intern.size());
        std::uint32_t& number = out.zone_of_stop[slot];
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
        number = zone.empty() ? kNoZone : out.zones.of(zone);
      }
    }
  }
  return out;
}

// Adds the distinct zone patterns of a route's trips of two stops or more to `patterns`; false when one of them
// calls at a stop without a zone, which leaves the route unchecked.
bool add_zone_patterns(const k2::StopTimesIndex& st, const TripZones& z, const std::vector<std::uint32_t>& trips,
                       boost::unordered_flat_set<ZonePattern, ZonePatternHash>& patterns, ZonePattern& pattern) {
  bool zoned = true;
  for (std::uint32_t t : trips) {
    const k2::TripRange r = z.ranges[t];
    pattern.clear();
    for (std::uint32_t i = r.start; i < r.end && zoned; ++i) {
      const k2::StopTimeRow& row = st.rows[i];
      const std::uint32_t zone = z.zone_of_stop[std::min<std::size_t>(row.stop_index, st.stop_intern.size())];
      zoned = zone != kNoZone;
      std::uint8_t f = 0;
      if (!st.no_pickup_drop_off.empty()) {
        auto flags = st.no_pickup_drop_off.find(st.line(i));
        if (flags != st.no_pickup_drop_off.end()) f = flags->second;
      }
      pattern.push_back(std::uint64_t{zone} << 2 | (f & 3u));
    }
    if (!zoned) return false;
    if (pattern.size() >= 2 && !patterns.contains(pattern)) patterns.insert(pattern);
  }
  return true;
}

// By route: the (origin, destination) pairs of its distinct zone patterns that no rule covers, route by route on
// the pool.
std::vector<std::vector<std::uint64_t>> uncovered_pairs(const k2::StopTimesIndex& st, const NumberedFareRules& rules,
                                                        const PricedRules& said, const CheckedRoutes& routes,
                                                        const TripZones& z) {
  const std::size_t route_count = routes.trips.size();
  std::vector<std::vector<std::uint64_t>> uncovered(route_count);
  const std::size_t parts = std::min<std::size_t>(route_count, 4 * pool_worker_count());
  run_on_pool(parts, [&](std::size_t part) {
    PatternScratch scratch(z.zones.size());
    boost::unordered_flat_set<ZonePattern, ZonePatternHash> patterns;
    ZonePattern pattern;
    ZoneOdSet pairs;
    for (std::size_t route = part; route < route_count; route += parts) {
      patterns.clear();
      if (!add_zone_patterns(st, z, routes.trips[route], patterns, pattern) || patterns.empty()) continue;
      pairs.clear();
      for (const ZonePattern& p : patterns) add_pattern_pairs(p, scratch, pairs);
      const std::optional<std::uint32_t> ruled = rules.routes.find(routes.names.name(route));
      if (ruled) {
        for (std::size_t k = said.exact_from[*ruled]; k < said.exact_from[*ruled + 1]; ++k) {
          pairs.erase(said.exact_keys[k]);
        }
      }
      for (std::uint64_t pair : pairs) {
        if (!said.covers_otherwise(ruled, static_cast<std::uint32_t>(pair >> 32), static_cast<std::uint32_t>(pair))) {
          uncovered[route].push_back(pair);
        }
      }
    }
  });
  return uncovered;
}

// The one FRL_009 of the uncovered pairs, if any.
void report_missing_pairs(const CheckedRoutes& routes, const TextNumbering& zones,
                          const std::vector<std::vector<std::uint64_t>>& uncovered, FamilyNotices& family) {
  std::set<ZonePair> missing_zone_pairs;
  for (std::uint32_t route = 0; route < uncovered.size(); ++route) {
    for (std::uint64_t pair : uncovered[route]) {
      missing_zone_pairs.emplace(routes.names.name(route), zones.name(static_cast<std::uint32_t>(pair >> 32)),
                                 zones.name(static_cast<std::uint32_t>(pair)));
    }
  }
  if (missing_zone_pairs.empty()) return;

  const std::string n = std::to_string(missing_zone_pairs.size());
  const std::string examples = fmt::format("{}", fmt::join(format_zone_pair_examples(missing_zone_pairs, 5), "; "));
  Notice* notice = raise_at(family.findings, {.type = EntityType::Feed, .file = "fare_rules.txt"},
                            {.rule = "FRL_009",
                             .field = "route_id|origin_id|destination_id",
                             .observed = n,
                             .expected = "0",
                             .args = {{"pairs", n}, {"examples", examples}}});
  if (!notice) return;
  notice->set_detail("missing_pairs", n);
  notice->set_detail("example_pairs", examples);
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
  const std::optional<std::vector<bool>> priced = priced_fares(feed, graph, rules);
  if (!priced) return;
  const std::optional<PricedRules> said = read_priced_rules(rules, *priced);
  if (!said) return;
  const CheckedRoutes routes = checked_routes(feed, graph, rules, *said);
  const TripZones zones = trip_zones(feed, graph, rules, routes);
  report_missing_pairs(routes, zones.zones, uncovered_pairs(feed.stop_times, rules, *said, routes, zones), family);
}

}  // namespace quellard::k4
