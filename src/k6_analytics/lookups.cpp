/*
 * Reads stop coordinates, location-only trips and the earliest service date straight from the
 * parsed feed and calendar, keeping no state between calls, and tags a notice with a file name.
 */
#include "k6_analytics/lookups.hpp"

#include <string>

#include "core/text.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"

namespace quellard::k6 {

std::optional<double> stop_coord_from_columns(const k2::StopRecord& stop, std::string_view column) {
  const std::optional<std::string_view> cell = stop.row.get(column);
  if (!cell) return std::nullopt;
  return k2::common::read_finite_decimal(trim_white_space(*cell));
}

ViewSet location_only_trip_ids(const k2::FeedTables& feed) {
  const k2::StopTimesIndex& st = feed.stop_times;
  ViewSet out;
  // A trip qualifies only through its flex rows, so a feed without them needs no walk.
  if (st.flex_rows.empty()) return out;
  for (const auto& [trip_id, range] : st.trip_ranges) {
    if (range.start > range.end || range.end > st.rows.size()) {
      throw InvariantError("stop_times range of trip '" + trip_id + "' lies outside its rows");
    }
    // A trip without rows would otherwise be listed, since the flag starts true and no row clears
    // it.
    if (range.start == range.end) continue;
    bool location_only = true;
    for (std::uint32_t i = range.start; i < range.end && location_only; ++i) {
      const k2::StopTimeRow& row = st.rows[i];
      // The flex rows are keyed by what line(i) gives, not by the position i.
      auto flex = st.flex_rows.find(st.line(i));
      location_only = row.stop_index == k2::kNoStop && flex != st.flex_rows.end() && flex->second &&
                      (flex->second->location_group_id || flex->second->location_id);
    }
    if (location_only) out.insert(trip_id);
  }
  return out;
}

std::pair<bool, std::uint32_t> earliest_date_after(bool is_gtfs_jp, const k5::CalendarBitmap& calendar_bitmap,
                                                   std::uint32_t today) {
  if (!is_gtfs_jp || today == 0) return {false, 0};
  bool any = false;
  std::uint32_t earliest = 0;
  for (const auto& [service, dates] : calendar_bitmap) {
    if (dates.empty()) continue;
    // Only the front of each list is compared, so each service's dates must ascend.
    if (!any || dates.front() < earliest) earliest = dates.front();
    any = true;
  }
  if (!any) return {false, 0};
  // The comparison is strict: service starting on today itself gives false, still paired with that
  // date.
  return {earliest > today, earliest};
}

void set_whitespace_join_file(Notice& notice, std::string_view file) {
  notice.set_detail("whitespace_join_file", std::string(file));
}

}  // namespace quellard::k6
