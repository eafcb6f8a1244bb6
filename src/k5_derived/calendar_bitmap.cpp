#include "k5_derived/calendar_bitmap.hpp"

#include <algorithm>
#include <limits>
#include <optional>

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

namespace {

// Calendars spanning up to eleven years are kept whole; a longer one is seen through a window of this many days,
// so that a range reaching from year 1 to 9999 costs what a timetable costs.
constexpr std::int64_t kWindowDays = 4018;

struct DayWindow {
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
  bool contains(std::int64_t n) const { return n >= first && n <= last; }
};

std::optional<std::int64_t> day_number_of_date(std::uint32_t yyyymmdd) {
  const std::uint32_t year = yyyymmdd / 10000, month = yyyymmdd / 100 % 100, day = yyyymmdd % 100;
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return day_number(year, month, day);
}

// The days whose dates the calendar keeps: all of them when its rows and added dates span at most kWindowDays;
// otherwise kWindowDays around `today` (or, without a readable today, around the latest start of a row), moved
// to lie inside the span.
DayWindow calendar_window(const k2::FeedTables& feed, std::uint32_t today) {
  std::optional<std::int64_t> lo, hi, latest_start;
  auto widen = [&](std::int64_t first, std::int64_t last) {
    lo = lo ? std::min(*lo, first) : first;
    hi = hi ? std::max(*hi, last) : last;
  };
  for (const k2::CalendarRecord& r : feed.calendar) {
    if (r.service_id.empty() || !r.start_date || !r.end_date) continue;
    const std::int64_t first = day_number(r.start_date->year, r.start_date->month, r.start_date->day);
    const std::int64_t last = day_number(r.end_date->year, r.end_date->month, r.end_date->day);
    if (last < first) continue;
    widen(first, last);
    latest_start = latest_start ? std::max(*latest_start, first) : first;
  }
  for (const auto& [service, added] : feed.calendar_dates.added_dates) {
    for (std::uint32_t date : added) {
      if (auto n = day_number_of_date(date)) widen(*n, *n);
    }
  }
  DayWindow window;
  if (!lo || *hi - *lo < kWindowDays) return window;
  const std::int64_t anchor = day_number_of_date(today).value_or(latest_start.value_or(*lo));
  window.first = std::clamp(anchor - kWindowDays / 2, *lo, *hi - kWindowDays + 1);
  window.last = window.first + kWindowDays - 1;
  return window;
}

}  // namespace

CalendarBitmap build_calendar_bitmap(const k2::FeedTables& feed, std::uint32_t today) {
  const DayWindow window = calendar_window(feed, today);
  CalendarBitmap bitmap;
  for (const k2::CalendarRecord& r : feed.calendar) {
    if (r.service_id.empty() || !r.start_date || !r.end_date) continue;
    const std::int64_t first = day_number(r.start_date->year, r.start_date->month, r.start_date->day);
    const std::int64_t last = day_number(r.end_date->year, r.end_date->month, r.end_date->day);
    if (last < first) continue;
    auto& dates = bitmap[r.service_id];
    // Day numbers count Monday as 0 mod 7, the order of the weekday columns.
    for (std::int64_t n = std::max(first, window.first); n <= std::min(last, window.last); ++n) {
      if (r.days[static_cast<std::size_t>(n % 7)] == 1u) dates.insert(date_of_day_number(n));
    }
  }
  const bool whole = window.first == std::numeric_limits<std::int64_t>::min();
  for (const auto& [service, added] : feed.calendar_dates.added_dates) {
    auto& dates = bitmap[service];
    if (whole) {
      dates.insert(added.begin(), added.end());
      continue;
    }
    for (std::uint32_t date : added) {
      const std::optional<std::int64_t> n = day_number_of_date(date);
      if (!n || window.contains(*n)) dates.insert(date);
    }
  }
  for (const auto& [service, removed] : feed.calendar_dates.removed_dates) {
    auto it = bitmap.find(service);
    if (it == bitmap.end()) continue;
    for (std::uint32_t date : removed) it->second.erase(date);
  }
  return bitmap;
}

}  // namespace quellard::k5
