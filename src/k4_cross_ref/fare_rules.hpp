#pragma once
// The parts of K4::fare_rules that the family's own steps share: the row count of grouped findings and the
// zone pairs that trips connect without a fare.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/notice.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k4_cross_ref/k4_ops.hpp"
#include "k3_entity_graph/k3.hpp"

namespace quellard::k4 {

using k2::NumberedFareRules;
using k2::common::TextNumbering;

// The parts a pass over fare_rules.txt is split into, side by side: one per this many rows, no more than the
// workers or `most`. A zone-priced feed has tens or hundreds of thousands of rows, and its passes hold up K4.
inline std::size_t fare_rules_parts(std::size_t rows, std::size_t most) {
  constexpr std::size_t kRowsPerPart = 4096;
  return std::clamp<std::size_t>(rows / kRowsPerPart, 1, std::min(pool_worker_count(), most));
}

// The part of `parts` that a key of the given hash belongs to, the hash mixed first so that all its bits count: a
// pass split by key, each part taking the rows of its own keys in row order, finds per key what one pass finds.
inline std::size_t part_of_key(std::size_t hash, std::size_t parts) {
  return ((hash * 0x9E3779B97F4A7C15ull) >> 32) % parts;
}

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
