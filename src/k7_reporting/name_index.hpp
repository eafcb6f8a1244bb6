#pragma once
// The name index: names, coordinates and relations of the feed's entities, for labelling and drawing.
#include <span>

#include "core/notice.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k7_reporting/report.hpp"

namespace quellard::k7 {

// Shape points above which the shape geometry is left out of the index.
inline constexpr std::size_t kMaxIndexedShapePoints = 800000;

// The name index of the feed. `restricted` cuts the trip- and shape-related maps down to the entities the
// notices name and a small neighbourhood of them; a restricted or very large index leaves out shape_coords.
NameIndex build_name_index(const k2::FeedTables& tables, std::span<const Notice> notices, bool restricted);

}  // namespace quellard::k7
