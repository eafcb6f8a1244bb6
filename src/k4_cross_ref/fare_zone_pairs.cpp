// K4::fare_rules, zone pairs: the origin/destination zones that the trips of a route really connect, each of which
// some priced fare_rules row must cover, an absent selector matching anything.
#include <array>
#include <cmath>
#include <map>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "k2/common/code_tables.hpp"
#include "k4_cross_ref/fare_rules.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

namespace {

using OptView = std::optional<std::string_view>;
OptView view_of(const std::optional<std::string>& s) { return s ? OptView(*s) : OptView(); }

constexpr std::size_t kMix = 1099511628211ull;

std::size_t hash_opt(const OptView& v) {
  return v ? std::hash<std::string_view>{}(*v) : 0x9e3779b97f4a7c15ull;
}

// (route_id, origin_id, destination_id) of a priced rule without contains_id.
using RuleKey = std::array<OptView, 3>;
struct RuleKeyHash {
  std::size_t operator()(const RuleKey& k) const noexcept {
    return ((hash_opt(k[0]) * kMix) ^ hash_opt(k[1])) * kMix ^ hash_opt(k[2]);
  }
};

struct ZoneStop {
  std::string_view zone;
  bool no_pickup = false;
  bool no_drop_off = false;
  friend bool operator==(const ZoneStop&, const ZoneStop&) = default;
};
using ZonePattern = std::vector<ZoneStop>;
struct ZonePatternHash {
  std::size_t operator()(const ZonePattern& p) const noexcept {
    std::size_t seed = p.size();
    for (const ZoneStop& z : p) {
      seed = (seed ^ std::hash<std::string_view>{}(z.zone)) * kMix;
      seed = (seed ^ (static_cast<std::size_t>(z.no_pickup) | static_cast<std::size_t>(z.no_drop_off) << 1)) * kMix;
    }
    return seed;
  }
};

using ZoneOd = std::pair<std::string_view, std::string_view>;
struct ZoneOdHash {
  std::size_t operator()(const ZoneOd& p) const noexcept {
    return (std::hash<std::string_view>{}(p.first) * kMix) ^ std::hash<std::string_view>{}(p.second);
  }
};
using ZoneOdSet = boost::unordered_flat_set<ZoneOd, ZoneOdHash>;

bool is_priced(const k2::FareAttributeRecord& f, const k3::EntityGraph& graph) {
  return f.price && std::isfinite(*f.price) && *f.price >= 0.0 &&
         k2::common::currency_minor_units(f.currency_type).has_value() &&
         graph.fare_ids.contains(std::string_view(f.fare_id));
}

// Adds every (origin, destination) of the pattern: an origin allows boarding and comes before a destination that
// allows alighting. Each destination zone is paired only with the origins that appeared since its last visit, so a
// long pattern costs its length plus its distinct pairs, not the square of its length.
void add_pattern_pairs(const ZonePattern& pattern, ZoneOdSet& pairs) {
  std::vector<std::string_view> origins;
  boost::unordered_flat_set<std::string_view> origin_set;
  boost::unordered_flat_map<std::string_view, std::size_t> paired_up_to;
  for (const ZoneStop& stop : pattern) {
    if (!stop.no_drop_off) {
      std::size_t& done = paired_up_to[stop.zone];
      for (; done < origins.size(); ++done) pairs.emplace(origins[done], stop.zone);
    }
    if (!stop.no_pickup && origin_set.insert(stop.zone).second) origins.push_back(stop.zone);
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

void check_fare_zone_pairs(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                           std::uint32_t& counter) {
  if (feed.fare_attributes.empty() || feed.fare_rules.empty() || feed.routes.empty() || feed.trips.empty()) return;

  boost::unordered_flat_set<std::string_view> priced_fare_ids;
  for (const k2::FareAttributeRecord& f : feed.fare_attributes) {
    if (is_priced(f, graph)) priced_fare_ids.insert(f.fare_id);
  }
  if (priced_fare_ids.empty()) return;

  std::vector<const k2::FareRuleRecord*> priced_rules;
  for (const k2::FareRuleRecord& r : feed.fare_rules) {
    if (priced_fare_ids.contains(std::string_view(r.fare_id))) priced_rules.push_back(&r);
  }
  for (const k2::FareRuleRecord* r : priced_rules) {
    if (!r->route_id && !r->origin_id && !r->destination_id && !r->contains_id) return;  // a catch-all fare
  }
  boost::unordered_flat_set<RuleKey, RuleKeyHash> zone_rule_keys;
  for (const k2::FareRuleRecord* r : priced_rules) {
    if (r->contains_id) continue;
    zone_rule_keys.insert({view_of(r->route_id), view_of(r->origin_id), view_of(r->destination_id)});
  }
  for (const k2::FareRuleRecord* r : priced_rules) {
    if (r->contains_id && !r->route_id) return;
  }
  boost::unordered_flat_set<std::string_view> contains_rule_routes;
  boost::unordered_flat_set<std::string_view> zone_rule_routes;
  bool has_routeless_zone_rule = false;
  for (const k2::FareRuleRecord* r : priced_rules) {
    const bool zoned = r->origin_id || r->destination_id;
    if (r->contains_id && r->route_id) contains_rule_routes.insert(*r->route_id);
    if (r->route_id && zoned) zone_rule_routes.insert(*r->route_id);
    if (!r->route_id && zoned) has_routeless_zone_rule = true;
  }

  const k2::StopTimesIndex& st = feed.stop_times;
  boost::unordered_flat_set<std::string_view> unzoned_routes;
  std::map<std::string_view, boost::unordered_flat_set<ZonePattern, ZonePatternHash>> route_zone_patterns;
  for (const k2::TripRecord& trip : feed.trips) {
    const std::string_view route_id = k2::interned_text(feed.trip_lookup.route_ids, trip.route_index);
    if (!graph.route_ids.contains(route_id) || contains_rule_routes.contains(route_id)) continue;
    if (!has_routeless_zone_rule && !zone_rule_routes.contains(route_id)) continue;
    if (unzoned_routes.contains(route_id)) continue;
    auto range = st.trip_ranges.find(std::string_view(trip.trip_id));
    if (range == st.trip_ranges.end()) continue;
    const k2::TripRange r = range->second;
    if (r.end < r.start || r.end > st.rows.size()) throw InvariantError("stop_times trip range outside its rows");
    ZonePattern pattern;
    bool zoned = true;
    for (std::uint32_t i = r.start; i < r.end; ++i) {
      const k2::StopTimeRow& row = st.rows[i];
      const std::string_view stop_id = row.stop_index < st.stop_intern.size()
                                           ? std::string_view(st.stop_intern[row.stop_index])
                                           : std::string_view();
      auto stop = graph.stop_ids.find(stop_id);
      if (stop != graph.stop_ids.end() && stop->second >= feed.stops.size()) {
        throw InvariantError("stop position outside the stops list");
      }
      const std::string_view zone = stop == graph.stop_ids.end()
                                        ? std::string_view()
                                        : get_trimmed_value(feed.stops[stop->second].row, "zone_id");
      if (zone.empty()) {
        zoned = false;
        break;
      }
      auto flags = st.no_pickup_drop_off.find(row.line);
      const std::uint8_t f = flags == st.no_pickup_drop_off.end() ? 0 : flags->second;
      pattern.push_back({zone, (f & 1) != 0, (f & 2) != 0});
    }
    if (!zoned) {
      unzoned_routes.insert(route_id);
      continue;
    }
    if (pattern.size() < 2) continue;
    route_zone_patterns[route_id].insert(std::move(pattern));
  }

  auto covered = [&](std::string_view route, std::string_view origin, std::string_view destination) {
    if (zone_rule_keys.empty()) return false;
    for (OptView r : {OptView(route), OptView()}) {
      for (OptView o : {OptView(origin), OptView()}) {
        for (OptView d : {OptView(destination), OptView()}) {
          if (zone_rule_keys.contains(RuleKey{r, o, d})) return true;
        }
      }
    }
    return false;
  };
  std::set<ZonePair> missing_zone_pairs;
  for (const auto& [route_id, patterns] : route_zone_patterns) {
    if (unzoned_routes.contains(route_id)) continue;
    ZoneOdSet pairs;
    for (const ZonePattern& p : patterns) add_pattern_pairs(p, pairs);
    for (const auto& [origin, destination] : pairs) {
      if (!covered(route_id, origin, destination)) missing_zone_pairs.emplace(route_id, origin, destination);
    }
  }
  if (missing_zone_pairs.empty()) return;

  const std::string n = std::to_string(missing_zone_pairs.size());
  const std::string examples = fmt::format("{}", fmt::join(format_zone_pair_examples(missing_zone_pairs, 5), "; "));
  Notice* notice = make_k4_notice(
      notices, counter, "FRL_009", EntityType::Feed, std::nullopt, std::nullopt, "fare_rules.txt", std::nullopt,
      "route_id|origin_id|destination_id",
      [&] {
        return K4Texts{
            n, std::string("0"),
            fmt::format("Seferlerin gerçekten bağladığı {} kalkış-varış bölge çifti için ücret kuralı yok (örnekler: "
                        "{}).",
                        n, examples)};
      },
      "Her kalkış-varış bölge çifti için fare_rules.txt satırı ekleyin ya da ücreti hat bazında tek fiyat veya tüm "
      "seferleri kapsayan ücret olarak tanımlayın.");
  if (!notice) return;
  notice->set_detail("missing_pairs", n);
  notice->set_detail("example_pairs", examples);
}

}  // namespace quellard::k4
