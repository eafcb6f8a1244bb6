#include "k5_derived/calendar_bitmap.hpp"

namespace quellard::k5 {

std::int64_t day_number(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t a = (14 - static_cast<std::int64_t>(month)) / 12;
  const std::int64_t y = static_cast<std::int64_t>(year) + 4800 - a;
  const std::int64_t m = static_cast<std::int64_t>(month) + 12 * a - 3;
  return static_cast<std::int64_t>(day) + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

std::uint32_t date_of_day_number(std::int64_t n) {
  const std::int64_t a = n + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  const std::int64_t day = e - (153 * m + 2) / 5 + 1;
  const std::int64_t month = m + 3 - 12 * (m / 10);
  const std::int64_t year = 100 * b + d - 4800 + m / 10;
  return static_cast<std::uint32_t>(year * 10000 + month * 100 + day);
}

CalendarBitmap build_calendar_bitmap(const k2::FeedTables& feed) {
  CalendarBitmap bitmap;
  for (const k2::CalendarRecord& r : feed.calendar) {
    if (r.service_id.empty() || !r.start_date || !r.end_date) continue;
    const std::int64_t first = day_number(r.start_date->year, r.start_date->month, r.start_date->day);
    const std::int64_t last = day_number(r.end_date->year, r.end_date->month, r.end_date->day);
    if (last < first) continue;
    auto& dates = bitmap[r.service_id];
    // Day numbers count Monday as 0 mod 7, the order of the weekday columns.
    for (std::int64_t n = first; n <= last; ++n) {
      if (r.days[static_cast<std::size_t>(n % 7)] == 1u) dates.insert(date_of_day_number(n));
    }
  }
  for (const auto& [service, added] : feed.calendar_dates.added_dates) {
    auto& dates = bitmap[service];
    dates.insert(added.begin(), added.end());
  }
  for (const auto& [service, removed] : feed.calendar_dates.removed_dates) {
    auto it = bitmap.find(service);
    if (it == bitmap.end()) continue;
    for (std::uint32_t date : removed) it->second.erase(date);
  }
  return bitmap;
}

}  // namespace quellard::k5
