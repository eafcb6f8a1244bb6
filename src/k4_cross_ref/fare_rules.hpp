#pragma once
// The parts of K4::fare_rules that the family's own steps share: the row count of grouped findings and the
// zone pairs that trips connect without a fare.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "k2/feed_tables.hpp"
#include "k4_cross_ref/k4_ops.hpp"
#include "k3_entity_graph/k3.hpp"

namespace quellard::k4 {

// Texts by number, so that the inner loops hash integers: equal numbers are equal texts.
class TextNumbering {
 public:
  // An absent text; never the number of a text.
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  std::uint32_t of(std::string_view text) {
    auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(names_.size()));
    if (added) names_.push_back(text);
    return it->second;
  }
  std::optional<std::uint32_t> find(std::string_view text) const {
    auto it = ids_.find(text);
    return it == ids_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  std::string_view name(std::uint32_t id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }

 private:
  boost::unordered_flat_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::string_view> names_;
};

// fare_rules.txt by number, read once for every step of the family. The three zone columns share one numbering,
// which the zone-pair step extends with the zones of the stops.
struct NumberedFareRules {
  struct Row {
    std::uint32_t fare = 0;
    std::uint32_t route = TextNumbering::kAbsent;
    std::uint32_t origin = TextNumbering::kAbsent;
    std::uint32_t destination = TextNumbering::kAbsent;
    std::uint32_t contains = TextNumbering::kAbsent;
  };
  TextNumbering fares;
  TextNumbering routes;
  TextNumbering zones;
  std::vector<Row> rows;  // one per record, in file order
};

// The records numbered column by column.
NumberedFareRules number_fare_rules(const std::vector<k2::FareRuleRecord>& rules);

// fare_rules.txt numbered once for the family's steps, which run side by side: the first step to ask numbers it,
// the others wait for it.
class SharedFareRuleNumbering {
 public:
  explicit SharedFareRuleNumbering(const std::vector<k2::FareRuleRecord>& records) : records_(records) {}
  const NumberedFareRules& get() {
    std::call_once(once_, [this] { numbered_ = number_fare_rules(records_); });
    return numbered_;
  }

 private:
  const std::vector<k2::FareRuleRecord>& records_;
  std::once_flag once_;
  NumberedFareRules numbered_;
};

// Sets the notice's detail "affected_rows" to the row count; nothing without a notice.
void with_affected_rows(Notice* notice, std::uint64_t rows);

// (route_id, origin zone, destination zone), ordered part by part.
using ZonePair = std::tuple<std::string_view, std::string_view, std::string_view>;

// "route_id=R, origin_id=O, destination_id=D" for each of the first `limit` triples in set order.
std::vector<std::string> format_zone_pair_examples(const std::set<ZonePair>& pairs, std::size_t limit);

// The first step of K4::fare_rules: the fares, routes and zones the rows name, rows without a selector, and routes
// without a rule.
void check_fare_rule_references(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                                const NumberedFareRules& rules, FamilyNotices& family);

// Appends at most one FRL_009: the origin/destination zone pairs that trips really connect and that no priced
// fare_rules row covers.
void check_fare_zone_pairs(const k2::FeedTables& feed, const k3::EntityGraph& graph, const NumberedFareRules& rules,
                           FamilyNotices& family);

// Appends a FAR_010 for each row whose selectors an earlier row gave to another fare.
void check_conflicting_fares(const k2::FeedTables& feed, const NumberedFareRules& rules, FamilyNotices& family);

}  // namespace quellard::k4
