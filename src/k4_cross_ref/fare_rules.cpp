// K4::fare_rules: the fares, routes and zones fare_rules.txt names, routes without a rule, and combinations of
// selectors that several fares claim. Unknown fares and zones are grouped: one notice per value with its row count.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/entity_place.hpp"
#include "core/worker_pool.hpp"
#include "k4_cross_ref/fare_rules.hpp"
#include "k4_cross_ref/k4_ops.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k4 {

namespace {

constexpr std::string_view kFile = "fare_rules.txt";

struct RowCount {
  std::uint64_t first_line = 0;
  std::uint64_t rows = 0;
};

struct ZoneUse {
  std::string fare_id;  // of the first row that used the zone
  RowCount count;
};

// The four selectors of a rule by number; an absent one never equals a present one.
using FareRuleKey = std::array<std::uint32_t, 4>;

struct FareRuleKeyHash {
  std::size_t operator()(const FareRuleKey& key) const noexcept {
    std::size_t seed = 0;
    for (std::uint32_t part : key) seed = (seed ^ part) * 1099511628211ull;
    return seed;
  }
};

// Whether each numbered text is among the graph's ids, looked up once per text.
template <class Ids>
class Membership {
 public:
  Membership(const TextNumbering& texts, const Ids& ids) : texts_(texts), ids_(ids), known_(texts.size(), kUnseen) {}
  bool contains(std::uint32_t number) {
    std::uint8_t& known = known_[number];
    if (known == kUnseen) known = ids_.contains(texts_.name(number)) ? 1 : 0;
    return known == 1;
  }

 private:
  static constexpr std::uint8_t kUnseen = 2;
  const TextNumbering& texts_;
  const Ids& ids_;
  std::vector<std::uint8_t> known_;
};

// Each row whose selectors an earlier row gave to another fare, with the first row of that key, in row order. The
// keys are split into parts by their hash, side by side, each part going over the rows of its own keys in row order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> conflicting_rows(const k2::FeedTables& feed,
                                                                      const NumberedFareRules& rules) {
  const std::size_t rows = feed.fare_rules.size();
  const std::size_t parts = rows < kSplitFareRulesFrom ? 1 : std::min<std::size_t>(pool_worker_count(), 256);
  const auto key_of = [&](std::size_t i) {
    const NumberedFareRules::Row& n = rules.rows[i];
    return FareRuleKey{n.route, n.origin, n.destination, n.contains};
  };
  std::vector<std::uint8_t> part_of;
  if (parts > 1) {
    part_of.resize(rows);
    run_on_pool(parts, [&](std::size_t k) {
      for (std::size_t i = rows * k / parts; i < rows * (k + 1) / parts; ++i) {
        part_of[i] = static_cast<std::uint8_t>(part_of_key(FareRuleKeyHash()(key_of(i)), parts));
      }
    });
  }
  // The number of the first fare that claimed a key, and its row.
  struct FirstFare {
    std::uint32_t fare = 0;
    std::uint32_t row = 0;
  };
  // A row without fare_id has the number of the empty text: the numbers are read in order, where the records,
  // read a part's rows apart, would cost a cache miss each.
  const std::uint32_t no_fare = rules.fares.find(std::string_view()).value_or(TextNumbering::kAbsent);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(parts);
  run_on_pool(parts, [&](std::size_t k) {
    boost::unordered_flat_map<FareRuleKey, FirstFare, FareRuleKeyHash> first_fare;
    first_fare.reserve(rows / parts + 1);
    for (std::size_t row = 0; row < rows; ++row) {
      if (parts > 1 && part_of[row] != k) continue;
      const std::uint32_t fare = rules.rows[row].fare;
      if (fare == no_fare) continue;
      auto [it, inserted] = first_fare.try_emplace(key_of(row), FirstFare{fare, static_cast<std::uint32_t>(row)});
      if (!inserted && it->second.fare != fare) found[k].emplace_back(row, it->second.row);
    }
  });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> all;
  for (const auto& part : found) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return all;
}

void report_routes_without_rule(const k2::FeedTables& feed, const NumberedFareRules& rules, FamilyNotices& family) {
  // Every numbered route is one some rule names.
  if (feed.fare_rules.empty() || feed.fare_attributes.empty() || rules.routes.size() == 0) return;
  std::vector<std::string_view> uncovered;
  for (const k2::RouteRecord& route : feed.routes) {
    if (!route.route_id.empty() && !rules.routes.find(route.route_id)) {
      uncovered.push_back(route.route_id);
    }
  }
  if (uncovered.empty()) return;
  std::string joined = fmt::format("{}", fmt::join(uncovered, ", "));
  MessageText message = i18n::tr_message("FRL_008", {{"observed_value", joined}});
  family.findings.add({.rule = "FRL_008",
                       .entity_type = EntityType::Feed,
                       .file = kFile,
                       .field = "route_id",
                       .observed = std::move(joined),
                       .message = std::move(message)});
}

}  // namespace

void with_affected_rows(Notice* notice, std::uint64_t rows) {
  if (notice) notice->set_detail("affected_rows", std::to_string(rows));
}

void check_fare_rule_references(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                                const NumberedFareRules& numbered, FamilyNotices& family) {
  if (feed.fare_rules.empty() && !feed.fare_attributes.empty()) {
    family.findings.add({.rule = "FRL_006", .entity_type = EntityType::Fare, .file = kFile, .message = [&] {
                           return i18n::tr_message("FRL_006", {{"fares", std::to_string(feed.fare_attributes.size())}});
                         }});
  }

  Membership known_fares(numbered.fares, graph.fare_ids);
  Membership known_routes(numbered.routes, graph.route_ids);
  Membership known_zones(numbered.zones, graph.zone_ids);
  std::map<std::string_view, RowCount> unknown_fares;
  // (rule, column, zone value) in that order, so that all FRL_003 come before FRL_004 and FRL_005.
  std::map<std::tuple<std::string_view, std::string_view, std::string_view>, ZoneUse> unknown_zones;
  // Whether a check is skipped is asked where its first row needs it, as before, and then kept for every row.
  auto once = [&](std::string_view check, std::string_view file) {
    return [&family, check, file, known = std::optional<bool>()]() mutable {
      if (!known) known = family.skips_for_unavailable(check, {file});
      return *known;
    };
  };
  auto skips_fares = once("K4::fare_rules::fare_reference", "fare_attributes.txt:fare_id");
  auto skips_routes = once("K4::fare_rules::route_reference", "routes.txt:route_id");
  for (std::size_t row = 0; row < feed.fare_rules.size(); ++row) {
    const k2::FareRuleRecord& r = feed.fare_rules[row];
    const NumberedFareRules::Row& n = numbered.rows[row];
    if (!r.fare_id.empty() && !skips_fares() && !known_fares.contains(n.fare)) {
      RowCount& entry = unknown_fares.try_emplace(r.fare_id, RowCount{r.line, 0}).first->second;
      ++entry.rows;
    }
    if (r.route_id && !skips_routes() && !known_routes.contains(n.route)) {
      family.findings.add({.rule = "FRL_002",
                           .entity_type = EntityType::Fare,
                           .entity_id = copy_text(r.fare_id),
                           .scope_key = copy_text(*r.route_id),
                           .file = kFile,
                           .line = r.line,
                           .field = "route_id",
                           .observed = *r.route_id,
                           .message = [&] {
                             return i18n::tr_message("FRL_002", {{"observed_value", *r.route_id}});
                           }});
    }
    const std::array<
        std::tuple<std::string_view, std::string_view, const std::optional<std::string_view>*, std::uint32_t>, 3>
        zones{{{"FRL_003", "origin_id", &r.origin_id, n.origin},
               {"FRL_004", "destination_id", &r.destination_id, n.destination},
               {"FRL_005", "contains_id", &r.contains_id, n.contains}}};
    for (const auto& [rule, column, value, zone] : zones) {
      if (!*value || known_zones.contains(zone)) continue;
      auto it = unknown_zones.try_emplace({rule, column, **value}, ZoneUse{std::string(r.fare_id), {r.line, 0}}).first;
      ++it->second.count.rows;
    }
    if (!r.route_id && !r.origin_id && !r.destination_id && !r.contains_id) {
      add_at(family.findings, {.type = EntityType::Fare, .id = r.fare_id, .file = kFile, .line = r.line},
             {.rule = "FRL_007", .field = "route_id|origin_id|destination_id|contains_id", .message = [&] {
                return i18n::tr_message("FRL_007", {{"fare", r.fare_id}});
              }});
    }
  }

  for (const auto& [fare_id, count] : unknown_fares) {
    with_affected_rows(add_at(family.findings,
                              {.type = EntityType::Fare, .id = fare_id, .file = kFile, .line = count.first_line},
                              {.rule = "FRL_001",
                               .field = "fare_id",
                               .observed = [&] { return std::string(fare_id); },
                               .message =
                                   [&] {
                                     return i18n::tr_message("FRL_001", {{"observed_value", fare_id},
                                                                         {"rows", std::to_string(count.rows)}});
                                   }}),
                       count.rows);
  }
  for (const auto& [key, use] : unknown_zones) {
    const auto& [rule, column, zone] = key;
    with_affected_rows(
        add_at(
            family.findings, {.type = EntityType::Fare, .id = use.fare_id, .file = kFile, .line = use.count.first_line},
            {.rule = rule,
             .field = column,
             .observed = [&] { return std::string(zone); },
             .message =
                 [&] {
                   return i18n::tr_message(rule, {{"observed_value", zone}, {"rows", std::to_string(use.count.rows)}});
                 }}),
        use.count.rows);
  }

  report_routes_without_rule(feed, numbered, family);
}

void check_conflicting_fares(const k2::FeedTables& feed, const NumberedFareRules& rules, FamilyNotices& family) {
  // Past the cap a finding is folded into one of the same fare, which the aggregation pass attributes alike, or
  // else kept as a record of its fare, line and two fares; a later one of the same two fares is counted on it. What
  // the aggregate shows of a finding is its two fares.
  family.findings.fold(
      "FAR_010",
      std::make_unique<ExampleFolding>(
          [](const Finding& f) { return std::optional<std::string_view>(f.entity_id.view()); },
          [](const Finding& f) { return fmt::format("{} \u2194 {}", f.entity_id.view(), f.expected.build().view()); },
          ExampleFolding::Records::ByExample));
  for (const auto& [row, first_row] : conflicting_rows(feed, rules)) {
    const k2::FareRuleRecord& r = feed.fare_rules[row];
    const std::string_view other = feed.fare_rules[first_row].fare_id;
    add_at(family.findings, {.type = EntityType::Fare, .id = r.fare_id, .file = kFile, .line = r.line},
           {.rule = "FAR_010",
            .field = "fare_id",
            .observed = r.fare_id,
            .expected = [&] { return std::string(other); },
            .message =
                [&] {
                  return i18n::tr_message("FAR_010.pair", {{"entity_id", r.fare_id}, {"expected_value", other}});
                }});
  }
}

}  // namespace quellard::k4
