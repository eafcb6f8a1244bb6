#pragma once
// The default rider category check of K4::fares_v2, callable by itself.
#include "k2_file_validation/feed_tables.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

// Appends the RCT_006 findings: fare products whose eligible rider categories have no single default, one
// feed-level notice instead when the feed has no default category at all and several products suffer from it.
void check_default_rider_categories(const k2::FeedTables& feed, FamilyNotices& family);

}  // namespace quellard::k4
