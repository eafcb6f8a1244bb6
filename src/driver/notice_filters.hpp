#pragma once
// The findings of all stages joined into one list, and the filters that run on it before reporting.
#include <span>
#include <vector>

#include "core/notice.hpp"
#include "core/config.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k2_file_validation/k2.hpp"

namespace quellard {

// One list holding the stage lists in the order given, each in its own order, and after list i places reserved for
// reserved_after[i] notices (empty ones, to be written in place); the stage lists are emptied.
std::vector<Notice> join_stage_notices(std::span<std::vector<Notice>* const> stage_lists,
                                       std::span<const std::size_t> reserved_after = {});

// Adds every count of `from` into `into`, creating absent entries.
void add_withheld_counts(k2::WithheldCounts& into, k2::WithheldCounts from);

// True when the feed's fares do not depend on stop zones, so findings about missing zones (STP_033) are moot.
bool fares_ignore_zones(const k2::FeedTables& feed);

// Removes the STP_033 findings unless the fares need zones; the others keep their order.
void drop_zone_findings_unless_fares_need_them(std::vector<Notice>& notices, const k2::FeedTables& feed);
// The same over several lists, the fares read once.
void drop_zone_findings_unless_fares_need_them(std::span<std::vector<Notice>* const> lists, const k2::FeedTables& feed);

// True when the configuration disables `rule` for this feed; the GTFS-JP list counts only when the feed is GTFS-JP.
bool disables_rule(const ValidationConfig& config, bool is_gtfs_jp, std::string_view rule);
// Removes the findings of disabled rules.
void drop_disabled_rule_notices(std::vector<Notice>& notices, const ValidationConfig& config, bool is_gtfs_jp);

}  // namespace quellard
