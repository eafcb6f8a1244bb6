#pragma once
// The pass that collapses high-volume rules into aggregate findings.
#include <vector>

#include "core/notice.hpp"
#include "k2/feed_tables.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::aggregation {

// Rewrites the joined notice list in place: marks findings that follow from padded ids and replaces the findings
// of the high-volume rules by aggregate findings. Never fails.
void aggregate_notices(std::vector<Notice>& notices, const k2::FeedTables& feed, const k5::CalendarBitmap& calendar);

}  // namespace quellard::aggregation
