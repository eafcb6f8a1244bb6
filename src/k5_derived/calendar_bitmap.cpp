#include "k5_derived/calendar_bitmap.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace quellard::k5 {

namespace {

// Calendars spanning up to eleven years are kept whole; a longer one is seen through a window of this many days,
// so that a range reaching from year 1 to 9999 costs what a timetable costs.
constexpr std::int64_t kWindowDays = 4018;
// A longer calendar is still kept whole while its rows cover at most this many days in all: open-ended calendars
// of real feeds (to 20991231) stay exact, and only ranges that would cost gigabytes are windowed.
constexpr std::int64_t kWholeDayBudget = 8'000'000;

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

// The days whose dates the calendar keeps: all of them when its rows and added dates span at most kWindowDays or
// its rows cover at most kWholeDayBudget days;
// otherwise kWindowDays around `today` (or, without a readable today, around the latest start of a row), moved
// to lie inside the span.
DayWindow calendar_window(const k2::FeedTables& feed, std::uint32_t today) {
  std::optional<std::int64_t> lo, hi, latest_start;
  std::int64_t covered_days = 0;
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
    covered_days = std::min(covered_days + (last - first + 1), kWholeDayBudget + 1);
    latest_start = latest_start ? std::max(*latest_start, first) : first;
  }
  for (const auto& [service, added] : feed.calendar_dates.added_dates) {
    for (std::uint32_t date : added) {
      if (auto n = day_number_of_date(date)) widen(*n, *n);
    }
  }
  DayWindow window;
  if (!lo || *hi - *lo < kWindowDays || covered_days <= kWholeDayBudget) return window;
  const std::int64_t anchor = day_number_of_date(today).value_or(latest_start.value_or(*lo));
  window.first = std::clamp(anchor - kWindowDays / 2, *lo, *hi - kWindowDays + 1);
  window.last = window.first + kWindowDays - 1;
  return window;
}

}  // namespace

CalendarBitmap build_calendar_bitmap(const k2::FeedTables& feed, std::uint32_t today) {
  const DayWindow window = calendar_window(feed, today);
  struct Row {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::uint8_t weekdays = 0;
  };
  // The rows of each service within the window, and the days they span, which its bits cover.
  k2::TextMap<std::vector<Row>> rows;
  for (const k2::CalendarRecord& r : feed.calendar) {
    if (r.service_id.empty() || !r.start_date || !r.end_date) continue;
    const std::int64_t first = day_number(r.start_date->year, r.start_date->month, r.start_date->day);
    const std::int64_t last = day_number(r.end_date->year, r.end_date->month, r.end_date->day);
    if (last < first) continue;
    std::uint8_t weekdays = 0;
    // Day numbers count Monday as 0 mod 7, the order of the weekday columns.
    for (std::size_t w = 0; w < 7; ++w) {
      if (r.days[w] == 1u) weekdays |= static_cast<std::uint8_t>(1u << w);
    }
    rows[r.service_id].push_back({std::max(first, window.first), std::min(last, window.last), weekdays});
  }
  CalendarBitmap bitmap;
  for (const auto& [service, list] : rows) {
    ServiceDates& dates = bitmap[service];
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    for (const Row& row : list) {
      if (row.first > row.last || row.weekdays == 0) continue;
      lo = std::min(lo, row.first);
      hi = std::max(hi, row.last);
    }
    if (lo > hi) continue;
    dates.cover_days(lo, hi);
    for (const Row& row : list) {
      if (row.first <= row.last) dates.add_weekdays(row.first, row.last, row.weekdays);
    }
  }
  const bool whole = window.first == std::numeric_limits<std::int64_t>::min();
  for (const auto& [service, added] : feed.calendar_dates.added_dates) {
    ServiceDates& dates = bitmap[service];
    for (std::uint32_t date : added) {
      if (whole) {
        dates.insert(date);
        continue;
      }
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

DateUnion union_of_dates(const CalendarBitmap& bitmap) {
  // The days of every service's bits into one run of words, the outsiders into a set of their own.
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
  for (const auto& [service, dates] : bitmap) {
    dates.for_each_word([&](std::int64_t day, std::uint64_t word) {
      if (word == 0) return;
      lo = std::min(lo, day);
      hi = std::max(hi, day + 63);
    });
  }
  std::vector<std::uint64_t> words;
  if (lo <= hi) words.assign(static_cast<std::size_t>((hi - lo) / 64 + 2), 0);
  boost::unordered_flat_set<std::uint32_t> outsiders;
  for (const auto& [service, dates] : bitmap) {
    dates.for_each_word([&](std::int64_t day, std::uint64_t word) {
      if (word == 0) return;
      const std::size_t offset = static_cast<std::size_t>(day - lo);
      words[offset / 64] |= word << (offset % 64);
      if (offset % 64 != 0) words[offset / 64 + 1] |= word >> (64 - offset % 64);
    });
    outsiders.insert(dates.outsiders().begin(), dates.outsiders().end());
  }
  DateUnion out;
  auto note = [&](std::uint32_t date) {
    out.first = out.first ? std::min(*out.first, date) : date;
    out.last = out.last ? std::max(*out.last, date) : date;
  };
  std::optional<std::size_t> first_bit, last_bit;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (words[w] == 0) continue;
    out.days += static_cast<std::uint64_t>(std::popcount(words[w]));
    if (!first_bit) first_bit = w * 64 + static_cast<std::size_t>(std::countr_zero(words[w]));
    last_bit = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(words[w]));
  }
  if (first_bit) {
    note(date_of_day_number(lo + static_cast<std::int64_t>(*first_bit)));
    note(date_of_day_number(lo + static_cast<std::int64_t>(*last_bit)));
  }
  // An outsider names no real day or a day beyond its own service's span, which another service may hold.
  for (std::uint32_t date : outsiders) {
    const std::uint32_t year = date / 10000, month = date / 100 % 100, day = date % 100;
    if (lo <= hi && year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
      const std::int64_t n = day_number(year, month, day);
      if (date_of_day_number(n) == date && n >= lo && (static_cast<std::size_t>(n - lo)) / 64 < words.size() &&
          (words[static_cast<std::size_t>(n - lo) / 64] >> (static_cast<std::size_t>(n - lo) % 64) & 1u)) {
        continue;
      }
    }
    ++out.days;
    note(date);
  }
  return out;
}

bool calendar_kept_whole(const k2::FeedTables& feed) {
  return calendar_window(feed, 0).first == std::numeric_limits<std::int64_t>::min();
}

namespace {

// Runs of one weekday: the days first, first + 7, ..., last.
struct WeekdayRun {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
using WeekdayRuns = std::array<std::vector<WeekdayRun>, 7>;

// Sorts and joins runs that overlap or follow each other, so that a day lies in at most one.
void join_runs(std::vector<WeekdayRun>& runs) {
  std::sort(runs.begin(), runs.end(), [](const WeekdayRun& a, const WeekdayRun& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (const WeekdayRun& r : runs) {
    if (kept > 0 && r.first <= runs[kept - 1].last + 7) {
      runs[kept - 1].last = std::max(runs[kept - 1].last, r.last);
    } else {
      runs[kept++] = r;
    }
  }
  runs.resize(kept);
}

bool in_runs(const std::vector<WeekdayRun>& runs, std::int64_t n) {
  auto it = std::upper_bound(runs.begin(), runs.end(), n,
                             [](std::int64_t v, const WeekdayRun& r) { return v < r.first; });
  return it != runs.begin() && std::prev(it)->last >= n;
}

// The day number of a YYYYMMDD that names a real date; a pattern never yields any other.
std::optional<std::int64_t> real_day(std::uint32_t date) {
  const std::optional<std::int64_t> n = day_number_of_date(date);
  if (!n || date_of_day_number(*n) != date) return std::nullopt;
  return n;
}

}  // namespace

ServiceDayUnion service_day_union(const k2::FeedTables& feed) {
  using k2::common::TextEqual;
  using k2::common::TextHash;
  // Every service's weekday runs, joined per service, then the runs of all services.
  boost::unordered_flat_map<std::string_view, WeekdayRuns, TextHash, TextEqual> own;
  for (const k2::CalendarRecord& r : feed.calendar) {
    if (r.service_id.empty() || !r.start_date || !r.end_date) continue;
    const std::int64_t first = day_number(r.start_date->year, r.start_date->month, r.start_date->day);
    const std::int64_t last = day_number(r.end_date->year, r.end_date->month, r.end_date->day);
    if (last < first) continue;
    for (std::int64_t w = 0; w < 7; ++w) {
      if (r.days[static_cast<std::size_t>(w)] != 1u) continue;
      const std::int64_t from = first + (w - first % 7 + 7) % 7;
      const std::int64_t to = last - (last % 7 - w + 7) % 7;
      if (from <= to) own[r.service_id][static_cast<std::size_t>(w)].push_back({from, to});
    }
  }
  WeekdayRuns all;
  std::array<std::vector<std::int64_t>, 7> starts, ends;
  for (auto& [service, runs] : own) {
    for (std::size_t w = 0; w < 7; ++w) {
      join_runs(runs[w]);
      for (const WeekdayRun& r : runs[w]) {
        all[w].push_back(r);
        starts[w].push_back(r.first);
        ends[w].push_back(r.last);
      }
    }
  }
  ServiceDayUnion out;
  for (std::size_t w = 0; w < 7; ++w) {
    join_runs(all[w]);
    std::sort(starts[w].begin(), starts[w].end());
    std::sort(ends[w].begin(), ends[w].end());
    for (const WeekdayRun& r : all[w]) out.days += static_cast<std::uint64_t>((r.last - r.first) / 7 + 1);
  }

  // Only the dates named by calendar_dates.txt can differ from the weekly patterns; each is decided on its own.
  boost::unordered_flat_map<std::uint32_t, std::vector<std::string_view>> removed_at, added_at;
  for (auto [dates, at] : {std::pair{&feed.calendar_dates.removed_dates, &removed_at},
                           std::pair{&feed.calendar_dates.added_dates, &added_at}}) {
    for (const auto& [service, list] : *dates) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == 0 || list[i] != list[i - 1]) (*at)[list[i]].push_back(service);
      }
    }
  }
  auto removed = [&](std::string_view service, std::uint32_t date) {
    auto it = feed.calendar_dates.removed_dates.find(service);
    return it != feed.calendar_dates.removed_dates.end() &&
           std::binary_search(it->second.begin(), it->second.end(), date);
  };
  auto note = [&](std::uint32_t date) {
    out.first = out.first ? std::min(*out.first, date) : date;
    out.last = out.last ? std::max(*out.last, date) : date;
  };
  boost::unordered_flat_set<std::uint32_t> named;
  for (const auto* at : {&removed_at, &added_at}) {
    for (const auto& [date, services] : *at) {
      if (!named.insert(date).second) continue;
      bool runs = false;
      if (const std::optional<std::int64_t> n = real_day(date)) {
        const std::size_t w = static_cast<std::size_t>(*n % 7);
        std::int64_t covering = (std::upper_bound(starts[w].begin(), starts[w].end(), *n) - starts[w].begin()) -
                                (std::lower_bound(ends[w].begin(), ends[w].end(), *n) - ends[w].begin());
        if (covering > 0) {
          --out.days;  // counted again below when it still runs
          if (auto r = removed_at.find(date); r != removed_at.end()) {
            for (std::string_view service : r->second) {
              auto it = own.find(service);
              if (it != own.end() && in_runs(it->second[w], *n)) --covering;
            }
          }
          runs = covering > 0;
        }
      }
      if (!runs) {
        if (auto a = added_at.find(date); a != added_at.end()) {
          runs = std::any_of(a->second.begin(), a->second.end(),
                             [&, day = date](std::string_view service) { return !removed(service, day); });
        }
      }
      if (runs) {
        ++out.days;
        note(date);
      }
    }
  }

  // The first and last pattern days that calendar_dates.txt leaves alone.
  for (std::size_t w = 0; w < 7; ++w) {
    for (auto it = all[w].begin(); it != all[w].end(); ++it) {
      std::int64_t n = it->first;
      while (n <= it->last && named.contains(date_of_day_number(n))) n += 7;
      if (n <= it->last) {
        note(date_of_day_number(n));
        break;
      }
    }
    for (auto it = all[w].rbegin(); it != all[w].rend(); ++it) {
      std::int64_t n = it->last;
      while (n >= it->first && named.contains(date_of_day_number(n))) n -= 7;
      if (n >= it->first) {
        note(date_of_day_number(n));
        break;
      }
    }
  }
  return out;
}

}  // namespace quellard::k5
