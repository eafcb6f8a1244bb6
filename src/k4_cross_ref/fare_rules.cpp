// K4::fare_rules: the fares, routes and zones fare_rules.txt names, routes without a rule, and combinations of
// selectors that several fares claim. Unknown fares and zones are grouped: one notice per value with its row count.
#include <map>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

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

void report_routes_without_rule(const k2::FeedTables& feed, const NumberedFareRules& rules,
                                std::vector<Notice>& notices, std::uint32_t& counter) {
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
  make_k4_notice(
      notices, counter, "FRL_008", EntityType::Feed, std::nullopt, std::nullopt, kFile, std::nullopt, "route_id",
      [&] {
        return K4Texts{std::move(joined), std::nullopt, std::move(message)};
      },
      "Tüm hatlar için fare_rules.txt'e kapsayan kurallar ekleyin veya zone tabanlı ücretlendirmeye geçin.");
}

void report_conflicting_fares(const k2::FeedTables& feed, const NumberedFareRules& rules, std::vector<Notice>& notices,
                              std::uint32_t& counter) {
  // The number of the first fare that claimed a key, and its row.
  struct FirstFare {
    std::uint32_t fare = 0;
    std::uint32_t row = 0;
  };
  boost::unordered_flat_map<FareRuleKey, FirstFare, FareRuleKeyHash> first_fare;
  first_fare.reserve(rules.rows.size());
  // Past the cap a finding is folded into one of the same fare, which the aggregation pass attributes alike, or
  // else kept as a record of its fare, line and two fares; a later one of the same two fares is counted on it.
  ExampleFolding folding;
  k2::common::RecordFolding records;
  for (std::size_t row = 0; row < feed.fare_rules.size(); ++row) {
    const k2::FareRuleRecord& r = feed.fare_rules[row];
    if (r.fare_id.empty()) continue;
    const NumberedFareRules::Row& n = rules.rows[row];
    auto [it, inserted] = first_fare.try_emplace(FareRuleKey{n.route, n.origin, n.destination, n.contains},
                                                 FirstFare{n.fare, static_cast<std::uint32_t>(row)});
    if (inserted || it->second.fare == n.fare) continue;
    const std::string_view other = feed.fare_rules[it->second.row].fare_id;
    auto make = [&](std::vector<Notice>& out, std::uint32_t& number) {
      make_admitted_k4_notice(out, number, "FAR_010", EntityType::Fare, r.fare_id, r.fare_id, kFile, r.line, "fare_id",
                              r.fare_id, std::string(other),
                              i18n::tr_message("FAR_010.pair", {{"entity_id", r.fare_id}, {"expected_value", other}}),
                              "Her (route_id, origin_id, destination_id, contains_id) kombinasyonu için yalnızca bir "
                              "ücret tarifesi tanımlayın.");
    };
    // What the aggregate shows of the finding: its two fares.
    const std::string pair = fmt::format("{} \u2194 {}", r.fare_id, other);
    if (folding.fold(notices, std::string_view(r.fare_id), pair, make)) continue;
    if (records.keep(notices, std::string_view(pair),
                     [&] { return make_k4_record(EntityType::Fare, r.fare_id, r.line, r.fare_id, pair); })) {
      ++counter;  // the notice it would have been keeps its number
      continue;
    }
    make(notices, counter);
    folding.built(notices, std::string_view(r.fare_id), pair);
    records.built(notices);
  }
}

}  // namespace

NumberedFareRules number_fare_rules(const std::vector<k2::FareRuleRecord>& records) {
  NumberedFareRules out;
  out.rows.reserve(records.size());
  // Rows come grouped by route and origin: a column repeating its last text is numbered without hashing.
  struct Recent {
    const std::string* text = nullptr;
    std::uint32_t number = TextNumbering::kAbsent;
  };
  std::array<Recent, 5> recent;
  auto number = [](TextNumbering& numbering, Recent& last, const std::string& text) {
    if (!last.text || *last.text != text) last = {&text, numbering.of(text)};
    return last.number;
  };
  auto number_opt = [&](TextNumbering& numbering, Recent& last, const std::optional<std::string>& text) {
    return text ? number(numbering, last, *text) : TextNumbering::kAbsent;
  };
  for (const k2::FareRuleRecord& r : records) {
    out.rows.push_back({number(out.fares, recent[0], r.fare_id), number_opt(out.routes, recent[1], r.route_id),
                        number_opt(out.zones, recent[2], r.origin_id),
                        number_opt(out.zones, recent[3], r.destination_id),
                        number_opt(out.zones, recent[4], r.contains_id)});
  }
  return out;
}

void with_affected_rows(Notice* notice, std::uint64_t rows) {
  if (notice) notice->set_detail("affected_rows", std::to_string(rows));
}

void check_fare_rules(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                      std::uint32_t& counter) {
  if (feed.fare_rules.empty() && !feed.fare_attributes.empty()) {
    make_k4_notice(
        notices, counter, "FRL_006", EntityType::Fare, std::nullopt, std::nullopt, kFile, std::nullopt, std::nullopt,
        [&] {
          return K4Texts{std::nullopt, std::nullopt,
                         i18n::tr_message("FRL_006", {{"fares", std::to_string(feed.fare_attributes.size())}})};
        },
        "fare_rules.txt'e ücret kuralları ekleyin veya ücret tarifelerini kaldırın.");
  }

  NumberedFareRules numbered = number_fare_rules(feed.fare_rules);
  Membership known_fares(numbered.fares, graph.fare_ids);
  Membership known_routes(numbered.routes, graph.route_ids);
  Membership known_zones(numbered.zones, graph.zone_ids);
  std::map<std::string_view, RowCount> unknown_fares;
  // (rule, column, zone value) in that order, so that all FRL_003 come before FRL_004 and FRL_005.
  std::map<std::tuple<std::string_view, std::string_view, std::string_view>, ZoneUse> unknown_zones;
  for (std::size_t row = 0; row < feed.fare_rules.size(); ++row) {
    const k2::FareRuleRecord& r = feed.fare_rules[row];
    const NumberedFareRules::Row& n = numbered.rows[row];
    if (!r.fare_id.empty() && !skips_for_unavailable("K4::fare_rules::fare_reference", {"fare_attributes.txt"}) &&
        !known_fares.contains(n.fare)) {
      RowCount& entry = unknown_fares.try_emplace(r.fare_id, RowCount{r.line, 0}).first->second;
      ++entry.rows;
    }
    if (r.route_id && !skips_for_unavailable("K4::fare_rules::route_reference", {"routes.txt"}) &&
        !known_routes.contains(n.route)) {
      make_k4_notice(
          notices, counter, "FRL_002", EntityType::Fare, r.fare_id, *r.route_id, kFile, r.line, "route_id",
          [&] {
            return K4Texts{*r.route_id, std::nullopt, i18n::tr_message("FRL_002", {{"observed_value", *r.route_id}})};
          },
          "Geçerli bir route_id kullanın.");
    }
    const std::array<std::tuple<std::string_view, std::string_view, const std::optional<std::string>*, std::uint32_t>,
                     3>
        zones{{{"FRL_003", "origin_id", &r.origin_id, n.origin},
               {"FRL_004", "destination_id", &r.destination_id, n.destination},
               {"FRL_005", "contains_id", &r.contains_id, n.contains}}};
    for (const auto& [rule, column, value, zone] : zones) {
      if (!*value || known_zones.contains(zone)) continue;
      auto it = unknown_zones.try_emplace({rule, column, **value}, ZoneUse{r.fare_id, {r.line, 0}}).first;
      ++it->second.count.rows;
    }
    if (!r.route_id && !r.origin_id && !r.destination_id && !r.contains_id) {
      make_k4_notice(
          notices, counter, "FRL_007", EntityType::Fare, r.fare_id, r.fare_id, kFile, r.line,
          "route_id|origin_id|destination_id|contains_id",
          [&] {
            return K4Texts{std::nullopt, std::nullopt, i18n::tr_message("FRL_007", {{"fare", r.fare_id}})};
          },
          "En az bir ayrıştırıcı kriter (route_id, origin_id, destination_id veya contains_id) belirtin.");
    }
  }

  for (const auto& [fare_id, count] : unknown_fares) {
    with_affected_rows(make_k4_notice(
                           notices, counter, "FRL_001", EntityType::Fare, fare_id, fare_id, kFile, count.first_line,
                           "fare_id",
                           [&] {
                             return K4Texts{std::string(fare_id), std::nullopt,
                                            i18n::tr_message("FRL_001", {{"observed_value", fare_id},
                                                                         {"rows", std::to_string(count.rows)}})};
                           },
                           "Geçerli bir fare_id kullanın ya da fare_attributes.txt'e tanımını ekleyin."),
                       count.rows);
  }
  for (const auto& [key, use] : unknown_zones) {
    const auto& [rule, column, zone] = key;
    with_affected_rows(make_k4_notice(
                           notices, counter, rule, EntityType::Fare, use.fare_id, use.fare_id, kFile,
                           use.count.first_line, column,
                           [&] {
                             return K4Texts{std::string(zone), std::nullopt,
                                            i18n::tr_message(rule, {{"observed_value", zone},
                                                                    {"rows", std::to_string(use.count.rows)}})};
                           },
                           "Geçerli bir zone_id kullanın."),
                       use.count.rows);
  }

  report_routes_without_rule(feed, numbered, notices, counter);
  check_fare_zone_pairs(feed, graph, numbered, notices, counter);
  report_conflicting_fares(feed, numbered, notices, counter);
}

}  // namespace quellard::k4
