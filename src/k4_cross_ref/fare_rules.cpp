// K4::fare_rules: the fares, routes and zones fare_rules.txt names, routes without a rule, and combinations of
// selectors that several fares claim. Unknown fares and zones are grouped: one notice per value with its row count.
#include <map>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "k4_cross_ref/fare_rules.hpp"
#include "k4_cross_ref/k4_ops.hpp"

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

using OptView = std::optional<std::string_view>;
OptView view_of(const std::optional<std::string>& s) { return s ? OptView(*s) : OptView(); }

// The four selectors of a rule; an absent one never equals a present one.
using FareRuleKey = std::array<OptView, 4>;

struct FareRuleKeyHash {
  std::size_t operator()(const FareRuleKey& key) const noexcept {
    std::size_t seed = 0;
    for (const OptView& part : key) {
      const std::size_t h = part ? std::hash<std::string_view>{}(*part) : 0x9e3779b97f4a7c15ull;
      seed = (seed ^ h) * 1099511628211ull;
    }
    return seed;
  }
};

void report_routes_without_rule(const k2::FeedTables& feed, std::vector<Notice>& notices, std::uint32_t& counter) {
  if (feed.fare_rules.empty() || feed.fare_attributes.empty()) return;
  IdSet ruled_routes;
  for (const k2::FareRuleRecord& r : feed.fare_rules) {
    if (r.route_id) ruled_routes.insert(*r.route_id);
  }
  if (ruled_routes.empty()) return;
  std::vector<std::string_view> uncovered;
  for (const k2::RouteRecord& route : feed.routes) {
    if (!route.route_id.empty() && !ruled_routes.contains(std::string_view(route.route_id))) {
      uncovered.push_back(route.route_id);
    }
  }
  if (uncovered.empty()) return;
  std::string joined = fmt::format("{}", fmt::join(uncovered, ", "));
  std::string message = fmt::format("Şu hatlar için fare_rules.txt'te ücret kuralı tanımlı değil: {}.", joined);
  make_k4_notice(notices, counter, "FRL_008", EntityType::Feed, std::nullopt, std::nullopt, kFile, std::nullopt,
                 "route_id",
                 [&] { return K4Texts{std::move(joined), std::nullopt, std::move(message)}; },
                 "Tüm hatlar için fare_rules.txt'e kapsayan kurallar ekleyin veya zone tabanlı ücretlendirmeye geçin.");
}

void report_conflicting_fares(const k2::FeedTables& feed, std::vector<Notice>& notices, std::uint32_t& counter) {
  boost::unordered_flat_map<FareRuleKey, std::string_view, FareRuleKeyHash> first_fare;
  // Past the cap a finding is folded into one of the same fare, which the aggregation pass attributes alike, or
  // else kept as a record of its fare, line and two fares; a later one of the same two fares is counted on it.
  ExampleFolding folding;
  k2::common::RecordFolding records;
  for (const k2::FareRuleRecord& r : feed.fare_rules) {
    if (r.fare_id.empty()) continue;
    const FareRuleKey key{view_of(r.route_id), view_of(r.origin_id), view_of(r.destination_id),
                          view_of(r.contains_id)};
    auto [it, inserted] = first_fare.try_emplace(key, r.fare_id);
    if (inserted || it->second == r.fare_id) continue;
    const std::string_view other = it->second;
    auto make = [&](std::vector<Notice>& out, std::uint32_t& number) {
      make_admitted_k4_notice(out, number, "FAR_010", EntityType::Fare, r.fare_id, r.fare_id, kFile, r.line,
                              "fare_id", r.fare_id, std::string(other),
                              fmt::format("Ücret tarifesi '{}' için tanımlanan kural, '{}' ile çakışıyor — aynı koşul "
                                          "kümesine birden fazla tarife uygulanıyor.",
                                          r.fare_id, other),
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

void with_affected_rows(Notice* notice, std::uint64_t rows) {
  if (notice) notice->set_detail("affected_rows", std::to_string(rows));
}

void check_fare_rules(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                      std::uint32_t& counter) {
  if (feed.fare_rules.empty() && !feed.fare_attributes.empty()) {
    make_k4_notice(notices, counter, "FRL_006", EntityType::Fare, std::nullopt, std::nullopt, kFile, std::nullopt,
                   std::nullopt,
                   [&] {
                     return K4Texts{
                         std::nullopt, std::nullopt,
                         fmt::format("fare_attributes.txt'te {} ücret tarifesi tanımlı ama fare_rules.txt kaydı yok.",
                                     feed.fare_attributes.size())};
                   },
                   "fare_rules.txt'e ücret kuralları ekleyin veya ücret tarifelerini kaldırın.");
  }

  std::map<std::string_view, RowCount> unknown_fares;
  // (rule, column, zone value) in that order, so that all FRL_003 come before FRL_004 and FRL_005.
  std::map<std::tuple<std::string_view, std::string_view, std::string_view>, ZoneUse> unknown_zones;
  for (const k2::FareRuleRecord& r : feed.fare_rules) {
    if (!r.fare_id.empty() && !skips_for_unavailable("K4::fare_rules::fare_reference", {"fare_attributes.txt"}) &&
        !graph.fare_ids.contains(std::string_view(r.fare_id))) {
      RowCount& entry = unknown_fares.try_emplace(r.fare_id, RowCount{r.line, 0}).first->second;
      ++entry.rows;
    }
    if (r.route_id && !skips_for_unavailable("K4::fare_rules::route_reference", {"routes.txt"}) &&
        !graph.route_ids.contains(std::string_view(*r.route_id))) {
      make_k4_notice(notices, counter, "FRL_002", EntityType::Fare, r.fare_id, *r.route_id, kFile, r.line,
                     "route_id",
                     [&] {
                       return K4Texts{
                           *r.route_id, std::nullopt,
                           fmt::format("'{}' hattı routes.txt'te tanımlı değil.", *r.route_id)};
                     },
                     "Geçerli bir route_id kullanın.");
    }
    const std::array<std::tuple<std::string_view, std::string_view, const std::optional<std::string>*>, 3> zones{
        {{"FRL_003", "origin_id", &r.origin_id},
         {"FRL_004", "destination_id", &r.destination_id},
         {"FRL_005", "contains_id", &r.contains_id}}};
    for (const auto& [rule, column, value] : zones) {
      if (!*value || graph.zone_ids.contains(std::string_view(**value))) continue;
      auto it = unknown_zones.try_emplace({rule, column, **value}, ZoneUse{r.fare_id, {r.line, 0}}).first;
      ++it->second.count.rows;
    }
    if (!r.route_id && !r.origin_id && !r.destination_id && !r.contains_id) {
      make_k4_notice(notices, counter, "FRL_007", EntityType::Fare, r.fare_id, r.fare_id, kFile, r.line,
                     "route_id|origin_id|destination_id|contains_id",
                     [&] {
                       return K4Texts{
                           std::nullopt, std::nullopt,
                           fmt::format("'{}' ücret kuralı için route_id, origin_id, destination_id ve contains_id "
                                       "alanlarının tümü boş; bu kural tüm seyahatlere uygulanır.",
                                       r.fare_id)};
                     },
                     "En az bir ayrıştırıcı kriter (route_id, origin_id, destination_id veya contains_id) belirtin.");
    }
  }

  for (const auto& [fare_id, count] : unknown_fares) {
    with_affected_rows(
        make_k4_notice(notices, counter, "FRL_001", EntityType::Fare, fare_id, fare_id,
                       kFile, count.first_line, "fare_id",
                       [&] {
                         return K4Texts{
                             std::string(fare_id), std::nullopt,
                             fmt::format("'{}' ücret tarifesi fare_attributes.txt'te tanımlı değil ({} fare_rules "
                                         "satırında kullanılıyor).",
                                         fare_id, count.rows)};
                       },
                       "Geçerli bir fare_id kullanın ya da fare_attributes.txt'e tanımını ekleyin."),
        count.rows);
  }
  for (const auto& [key, use] : unknown_zones) {
    const auto& [rule, column, zone] = key;
    with_affected_rows(
        make_k4_notice(notices, counter, rule, EntityType::Fare, use.fare_id, use.fare_id, kFile,
                       use.count.first_line, column,
                       [&] {
                         return K4Texts{
                             std::string(zone), std::nullopt,
                             fmt::format("{} '{}' stops.txt'te tanımlı bir zone_id değil ({} fare_rules satırında "
                                         "kullanılıyor).",
                                         column, zone, use.count.rows)};
                       },
                       "Geçerli bir zone_id kullanın."),
        use.count.rows);
  }

  report_routes_without_rule(feed, notices, counter);
  check_fare_zone_pairs(feed, graph, notices, counter);
  report_conflicting_fares(feed, notices, counter);
}

}  // namespace quellard::k4
