#pragma once
// The parts of K4::fare_rules that the family's own steps share: the row count of grouped findings and the
// zone pairs that trips connect without a fare.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/notice.hpp"
#include "k2/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"

namespace quellard::k4 {

// Sets the notice's detail "affected_rows" to the row count; nothing without a notice.
void with_affected_rows(Notice* notice, std::uint64_t rows);

// (route_id, origin zone, destination zone), ordered part by part.
using ZonePair = std::tuple<std::string_view, std::string_view, std::string_view>;

// "route_id=R, origin_id=O, destination_id=D" for each of the first `limit` triples in set order.
std::vector<std::string> format_zone_pair_examples(const std::set<ZonePair>& pairs, std::size_t limit);

// Appends at most one FRL_009: the origin/destination zone pairs that trips really connect and that no priced
// fare_rules row covers.
void check_fare_zone_pairs(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                           std::uint32_t& counter);

}  // namespace quellard::k4
