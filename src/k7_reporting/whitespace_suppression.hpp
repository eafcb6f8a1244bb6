#pragma once
// Removal of the findings that only follow from whitespace-padded ids.
#include <vector>

#include "core/notice.hpp"
#include "k2/feed_tables.hpp"
#include "k2/k2.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::k7 {

// The notices without the derivatives of padded ids; their count and rules go into the DQ_016 finding's details.
// Consumes the withheld counts. Never fails.
std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::FeedTables& feed,
                                                    const k5::CalendarBitmap& calendar, k2::WithheldCounts withheld);

}  // namespace quellard::k7
