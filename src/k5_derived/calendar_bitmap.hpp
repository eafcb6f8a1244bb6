#pragma once
// The service calendar: for every service id, the dates on which it runs.
#include <cstdint>
#include <optional>

#include "core/day_numbers.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::k5 {

// The dates of every service: the weekly patterns of calendar.txt, then the added dates of calendar_dates.txt,
// then its removed dates; a service is a key once a calendar row or an added date names it. A calendar spanning
// more than eleven years keeps only the dates of eleven years around `today` (YYYYMMDD).
CalendarBitmap build_calendar_bitmap(const k2::FeedTables& feed, std::uint32_t today = 0);

// The union of the dates the bitmap holds: its size and its first and last YYYYMMDD. Costs a word per 64 days of
// each service, not a set entry per date.
struct DateUnion {
  std::uint64_t days = 0;
  std::optional<std::uint32_t> first;
  std::optional<std::uint32_t> last;
};
DateUnion union_of_dates(const CalendarBitmap& bitmap);

// Whether build_calendar_bitmap keeps every date of this calendar (no window).
bool calendar_kept_whole(const k2::FeedTables& feed);

// The union of the dates of every service, as build_calendar_bitmap would give it without a window: its size and
// its first and last YYYYMMDD. Costs the rows and exceptions, not the days they span.
struct ServiceDayUnion {
  std::uint64_t days = 0;
  std::optional<std::uint32_t> first;
  std::optional<std::uint32_t> last;
};
ServiceDayUnion service_day_union(const k2::FeedTables& feed);

}  // namespace quellard::k5
