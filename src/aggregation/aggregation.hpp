#pragma once
// The pass that collapses high-volume rules into aggregate findings.
#include <cstdint>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"
#include "aggregation/agency_attribution.hpp"
#include "aggregation/whitespace_join.hpp"

namespace quellard::aggregation {

// Rewrites the joined notice list in place: marks findings that follow from padded ids and replaces the findings
// of the high-volume rules by aggregate findings. Never fails.
void aggregate_notices(std::vector<Notice>& notices, const k2::FeedTables& feed, const k5::CalendarBitmap& calendar);
// The same with the caller's attribution and join contexts over the feed, so that what the pass builds in them
// serves later.
void aggregate_notices(std::vector<Notice>& notices, AgencyAttributionContext& agency,
                       SharedWhitespaceJoinContext& joins);

// The rules of a joined notice list as the aggregation pass reads them, noted in one walk of the list.
struct ListedRules {
  using Code = std::uint8_t;
  // Per notice, in list order: its rule's number among the aggregated rules, 0 for any other rule.
  std::vector<Code> codes;
  // The rules the list has findings of, in no order.
  std::vector<std::string> rules;
};

// The first step of the pass, which reads no attribution: marks the findings that follow from padded ids, and
// notes the list's rules for the rest of the pass.
ListedRules mark_whitespace_joins(std::vector<Notice>& notices, SharedWhitespaceJoinContext& joins);
// The rest of the pass, over the list mark_whitespace_joins has marked and what it noted, the list unchanged in
// between; returns the rules the list has findings of, before the pass as after it.
std::vector<std::string> aggregate_marked_notices(std::vector<Notice>& notices, ListedRules listed,
                                                  AgencyAttributionContext& agency);

// The group's first notice carrying the attribution counts of the whole group; the group keeps the others, its
// last notice moved into the first slot. The group must not be empty.
Notice build_aggregate_notice(std::vector<Notice>& group, AgencyAttributionContext& agency);

// Nothing; replaces the ARC_012 findings by one aggregate per file and severity.
void aggregate_field_count_mismatches(std::vector<Notice>& notices, AgencyAttributionContext& agency);

}  // namespace quellard::aggregation
