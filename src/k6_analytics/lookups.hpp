#pragma once
// Small lookups that several analytics families share; pure except set_whitespace_join_file.
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/notice.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

// The finite number in the stop's raw "stop_lat" or "stop_lon" cell, read without surrounding white space; none
// when the row lacks the column or the cell is not such a number.
std::optional<double> stop_coord_from_columns(const k2::StopRecord& stop, std::string_view column);

// The trips whose every stop_times row has no stop_id but a location_group_id or location_id; borrowed from
// `feed`. Throws InvariantError for a trip range outside the rows.
ViewSet location_only_trip_ids(const k2::FeedTables& feed);

// (true, earliest date) when a GTFS-JP feed's earliest service date lies after `today`; (false, that date or 0)
// otherwise, always false when the feed is not GTFS-JP, `today` is 0 or no service has a date.
std::pair<bool, std::uint32_t> earliest_date_after(bool is_gtfs_jp, const k5::CalendarBitmap& calendar_bitmap,
                                                   std::uint32_t today);

// Names in the notice's details the file through which its whitespace-padded id was joined.
void set_whitespace_join_file(Notice& notice, std::string_view file);

}  // namespace quellard::k6
