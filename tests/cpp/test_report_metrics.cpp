// The service calendar and the report metrics built from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "k3_entity_graph/k3.hpp"
#include "k5_derived/calendar_bitmap.hpp"
#include "k5_derived/k5.hpp"
#include "k7_reporting/report_sections.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard;

namespace {

using Dates = std::vector<std::uint32_t>;
using Days = std::array<k2::OptU32, 7>;

k2::CalendarRecord calendar_row(std::string service, Days days, std::optional<std::uint32_t> start,
                                std::optional<std::uint32_t> end) {
  return quellard::testing::calendar_record(std::move(service), {.days = days, .start = start, .end = end});
}

const Days kAll = {1u, 1u, 1u, 1u, 1u, 1u, 1u};
const Days kWeekdays = {1u, 1u, 1u, 1u, 1u, 0u, 0u};

template <class Set>
Dates sorted(const Set& set) {
  Dates out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

Dates dates_of(const k5::CalendarBitmap& bitmap, const std::string& service) {
  auto it = bitmap.find(service);
  return it == bitmap.end() ? Dates{99999999} : sorted(it->second);
}

k2::TripRecord trip(k2::FeedTables& feed, std::string id, std::string service) {
  k2::TripRecord t;
  t.trip_id = std::move(id);
  auto& table = feed.trip_lookup.service_ids;
  auto it = std::find(table.begin(), table.end(), service);
  t.service_index = static_cast<std::uint32_t>(it - table.begin());
  if (it == table.end()) table.push_back(std::move(service));
  return t;
}

k2::FrequencyRecord frequency(std::string trip_id, k2::HmsTime start, k2::HmsTime end, std::uint32_t headway) {
  k2::FrequencyRecord f;
  f.trip_id = std::move(trip_id);
  f.start_time = start;
  f.end_time = end;
  f.headway_secs = headway;
  return f;
}

ReportMetrics metrics(const k2::FeedTables& feed, const k5::DerivedData* derived) {
  return k7::build_metrics({}, &feed, derived, {}, true, 87.5);
}

}  // namespace

TEST(CalendarBitmap, DayNumbersRoundTrip) {
  EXPECT_EQ(day_number(2000, 1, 1), 2451545);
  EXPECT_EQ(day_number(2024, 1, 1) % 7, 0);  // a Monday
  for (std::uint32_t d : {20240229u, 19000301u, 20991231u, 16000101u, 99991231u}) {
    EXPECT_EQ(date_of_day_number(day_number(d / 10000, d / 100 % 100, d % 100)), d);
  }
}

// The dates of a service, bits over its span plus the dates outside it or naming no real day, hold what a set of
// the same inserts and erases holds, in ascending order.
TEST(CalendarBitmap, ServiceDatesHoldWhatASetHolds) {
  std::mt19937 rng(7);
  const std::int64_t base = day_number(2024, 2, 20);
  for (int round = 0; round < 40; ++round) {
    k5::ServiceDates dates;
    std::set<std::uint32_t> want;
    const std::int64_t first = base + rng() % 30, last = first + rng() % 90;
    if (round % 5 != 4) dates.cover_days(first, last);  // one round in five has no span: every date is an outsider
    const std::uint8_t weekdays = static_cast<std::uint8_t>(rng() % 128);
    if (round % 5 != 4) {
      const std::int64_t from = first + rng() % 10, to = last - rng() % 10;
      dates.add_weekdays(from, to, weekdays);
      for (std::int64_t n = from; n <= to; ++n) {
        if (weekdays >> (n % 7) & 1) want.insert(date_of_day_number(n));
      }
    }
    // Real dates in and around the span, and texts that name no day (Feb 30, month 13, day 0).
    const std::vector<std::uint32_t> odd = {20240230, 20241301, 20240300, 20240231, 99991231, 10101};
    for (int k = 0; k < 60; ++k) {
      const std::uint32_t d = k % 6 == 5 ? odd[rng() % odd.size()]
                                         : date_of_day_number(base - 20 + static_cast<std::int64_t>(rng() % 160));
      if (rng() % 3 == 0) {
        dates.erase(d);
        want.erase(d);
      } else {
        dates.insert(d);
        want.insert(d);
      }
    }
    ASSERT_EQ(Dates(dates.begin(), dates.end()), Dates(want.begin(), want.end())) << round;
    EXPECT_EQ(dates.size(), want.size());
    EXPECT_EQ(dates.empty(), want.empty());
    if (!want.empty()) {
      EXPECT_EQ(dates.front(), *want.begin());
      EXPECT_EQ(dates.back(), *want.rbegin());
    }
    for (std::uint32_t d : {20240229u, 20240230u, 20240301u, 20240231u, 20240415u, 99991231u}) {
      EXPECT_EQ(dates.contains(d), want.contains(d)) << d;
    }
    for (std::int64_t day = base - 100; day < base + 200; day += 1 + static_cast<std::int64_t>(rng() % 40)) {
      std::uint64_t word = 0;
      for (std::int64_t b = 0; b < 64; ++b) {
        if (dates.contains(date_of_day_number(day + b)) &&
            !std::binary_search(dates.outsiders().begin(), dates.outsiders().end(), date_of_day_number(day + b))) {
          word |= std::uint64_t{1} << b;
        }
      }
      EXPECT_EQ(dates.word_at(day), word) << day;
    }
    for (int k = 0; k < 20; ++k) {
      const std::uint32_t lo = date_of_day_number(base - 30 + static_cast<std::int64_t>(rng() % 170));
      const std::uint32_t hi = k % 4 == 0
                                   ? lo
                                   : date_of_day_number(day_number(lo / 10000, lo / 100 % 100, lo % 100) + rng() % 40);
      const auto at = want.lower_bound(lo);
      EXPECT_EQ(dates.any_between(lo, hi), at != want.end() && *at <= hi) << lo << ".." << hi;
    }
  }
}

// The gaps read off the words are the gaps between consecutive days, whatever their length and wherever they fall.
TEST(CalendarBitmap, GapsOfAServiceAreThoseBetweenConsecutiveDays) {
  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    const std::int64_t first = day_number(2024, 1, 1) + rng() % 64;
    k5::ServiceDates dates;
    dates.cover_days(first, first + 500);
    std::vector<std::int64_t> days;
    // Runs of days and holes of random lengths, some longer than a word.
    for (std::int64_t n = first + rng() % 5; n <= first + 500;) {
      const std::int64_t run = 1 + rng() % 12;
      for (std::int64_t k = 0; k < run && n <= first + 500; ++k, n += 1 + (rng() % 4 == 0)) days.push_back(n);
      n += rng() % (round % 2 ? 90 : 20);
    }
    for (std::int64_t n : days) dates.insert(date_of_day_number(n));
    for (std::uint64_t min : {0u, 1u, 2u, 7u, 14u, 63u, 64u, 80u}) {
      std::vector<std::pair<std::int64_t, std::int64_t>> want, got;
      for (std::size_t i = 0; i + 1 < days.size(); ++i) {
        if (static_cast<std::uint64_t>(days[i + 1] - days[i] - 1) >= min) want.emplace_back(days[i], days[i + 1]);
      }
      dates.for_each_gap(min, [&](std::int64_t a, std::int64_t b) { got.emplace_back(a, b); });
      EXPECT_EQ(got, want) << round << " " << min;
    }
  }
}

// The union read off the words counts a date once whether services hold it in their bits or outside them.
TEST(CalendarBitmap, UnionOfDatesCountsEachDateOnce) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    k5::CalendarBitmap bitmap;
    std::set<std::uint32_t> want;
    for (int s = 0; s < 4; ++s) {
      k5::ServiceDates& dates = bitmap["S" + std::to_string(s)];
      const std::int64_t first = day_number(2025, 12, 1) + rng() % 100;
      if (s != 3) dates.cover_days(first, first + rng() % 150);
      for (int k = 0; k < 40; ++k) {
        const std::uint32_t d = k % 10 == 9 ? 20260230u : date_of_day_number(first - 30 + rng() % 220);
        dates.insert(d);
        want.insert(d);
      }
    }
    if (round % 4 == 0) bitmap["EMPTY"];
    const k5::DateUnion all = k5::union_of_dates(bitmap);
    EXPECT_EQ(all.days, want.size()) << round;
    EXPECT_EQ(all.first, std::optional<std::uint32_t>(*want.begin()));
    EXPECT_EQ(all.last, std::optional<std::uint32_t>(*want.rbegin()));
  }
  EXPECT_EQ(k5::union_of_dates(k5::CalendarBitmap()).days, 0u);
  EXPECT_FALSE(k5::union_of_dates(k5::CalendarBitmap()).first);
}

TEST(CalendarBitmap, WeeklyPatternsAndExceptions) {
  k2::FeedTables feed;
  feed.calendar = {
      calendar_row("WEEK", kAll, 20240101, 20240107),
      calendar_row("MON", {1u, 0u, 0u, 0u, 0u, 0u, 0u}, 20240101, 20240131),
      calendar_row("LEAP", kAll, 20240228, 20240301),
      calendar_row("YEAR", {2u, 1u, std::nullopt, 1u, 1u, 1u, 1u}, 20231231, 20240101),
      calendar_row("REV", kAll, 20240102, 20240101),
      calendar_row("NONE", {0u, 0u, 0u, 0u, 0u, 0u, 0u}, 20240101, 20241231),
      calendar_row("", kAll, 20240101, 20240101),
      calendar_row("NOEND", kAll, 20240101, std::nullopt),
      // A second row of one service adds to the same set.
      calendar_row("MON", {0u, 1u, 0u, 0u, 0u, 0u, 0u}, 20240102, 20240102),
  };
  auto& cd = feed.calendar_dates;
  cd.added_dates["WEEK"] = {20240110};
  cd.added_dates["ONLY"] = {20240301, 20240302};
  cd.added_dates["BOTH"] = {20240105};
  cd.removed_dates["BOTH"] = {20240105};
  cd.removed_dates["WEEK"] = {20240103, 20240201};
  cd.removed_dates["GHOST"] = {20240101};
  k5::CalendarBitmap b = k5::build_calendar_bitmap(feed);

  EXPECT_EQ(dates_of(b, "WEEK"), (Dates{20240101, 20240102, 20240104, 20240105, 20240106, 20240107, 20240110}));
  EXPECT_EQ(dates_of(b, "MON"), (Dates{20240101, 20240102, 20240108, 20240115, 20240122, 20240129}));
  EXPECT_EQ(dates_of(b, "LEAP"), (Dates{20240228, 20240229, 20240301}));
  // 2023-12-31 is a Sunday, 2024-01-01 a Monday whose value is 2.
  EXPECT_EQ(dates_of(b, "YEAR"), (Dates{20231231}));
  EXPECT_EQ(dates_of(b, "NONE"), Dates{});
  EXPECT_EQ(dates_of(b, "ONLY"), (Dates{20240301, 20240302}));
  EXPECT_EQ(dates_of(b, "BOTH"), Dates{});
  for (const char* absent : {"REV", "", "NOEND", "GHOST"}) EXPECT_FALSE(b.contains(absent)) << absent;
}

// The union counted from rows and exceptions equals the union of the whole bitmap, on random calendars of a few
// months: overlapping rows, odd weekday values, reversed ranges, exceptions on and off the patterns, repeated and
// impossible dates, removals of services without dates.
TEST(CalendarBitmap, UnionWithoutWindowMatchesWholeBitmap) {
  std::srand(7);
  auto pick = [](int n) { return std::rand() % n; };
  const std::vector<std::string> services = {"A", "B", "C", "D"};
  auto some_date = [&] { return date_of_day_number(day_number(2024, 2, 1) + pick(120)); };
  for (int round = 0; round < 400; ++round) {
    k2::FeedTables feed;
    for (int i = pick(6); i > 0; --i) {
      Days days;
      for (auto& d : days) d = pick(5) == 0 ? k2::OptU32(pick(3)) : k2::OptU32(pick(2) == 0 ? 1u : 0u);
      const std::uint32_t a = some_date(), b = some_date();
      feed.calendar.push_back(calendar_row(services[pick(4)], days, std::min(a, b), pick(8) == 0 ? a : std::max(a, b)));
    }
    for (auto* map : {&feed.calendar_dates.added_dates, &feed.calendar_dates.removed_dates}) {
      for (int i = pick(8); i > 0; --i) {
        Dates& list = (*map)[services[pick(4)]];
        list.push_back(pick(10) == 0 ? 20240230u : some_date());
        if (pick(4) == 0) list.push_back(list.back());
        std::sort(list.begin(), list.end());
      }
    }
    ASSERT_TRUE(k5::calendar_kept_whole(feed));
    boost::unordered_flat_set<std::uint32_t> all;
    for (const auto& [service, dates] : k5::build_calendar_bitmap(feed)) all.insert(dates.begin(), dates.end());
    const k5::ServiceDayUnion u = k5::service_day_union(feed);
    const Dates want = sorted(all);
    ASSERT_EQ(u.days, want.size()) << round;
    ASSERT_EQ(u.first, want.empty() ? std::nullopt : std::optional(want.front())) << round;
    ASSERT_EQ(u.last, want.empty() ? std::nullopt : std::optional(want.back())) << round;
  }
}

TEST(ReportMetrics, CountsSpansAndTripsPerDay) {
  k2::FeedTables feed;
  feed.stops.resize(3);
  feed.routes.resize(2);
  feed.calendar = {calendar_row("WD", kWeekdays, 20240101, 20241231)};
  feed.trips = {trip(feed, "T1", "WD"), trip(feed, "T1", "XX"), trip(feed, "", "WD")};
  k5::DerivedData derived;
  derived.calendar_bitmap = k5::build_calendar_bitmap(feed);

  ReportMetrics m = metrics(feed, &derived);
  EXPECT_EQ(m.stop_count, 3u);
  EXPECT_EQ(m.route_count, 2u);
  EXPECT_EQ(m.trip_count, 1u);  // a repeated trip_id counts once, an empty one not at all
  EXPECT_EQ(m.active_service_days, 262u);
  EXPECT_EQ(m.avg_daily_trips, 1.0);
  EXPECT_EQ(m.service_start_date, 20240101u);
  EXPECT_EQ(m.service_end_date, 20241231u);
  EXPECT_EQ(m.overall_score, 87.5);
  EXPECT_TRUE(m.coverage_complete);

  // Without calendar data, or without the derived data, there are no service days.
  k5::DerivedData empty;
  for (const k5::DerivedData* d : std::array<const k5::DerivedData*, 2>{nullptr, &empty}) {
    ReportMetrics none = metrics(feed, d);
    EXPECT_EQ(none.active_service_days, 0u);
    EXPECT_EQ(none.avg_daily_trips, 0.0);
    EXPECT_EQ(none.service_start_date, std::nullopt);
    EXPECT_EQ(none.service_end_date, std::nullopt);
    EXPECT_EQ(none.trip_count, 1u);
  }
}

// K3's map of each trip id's first row, when the metrics are given it, names the trips their own set of the ids
// would: a repeated id keeps the service of its first row.
TEST(ReportMetrics, TripsOfTheGraphAreThoseOfTheirFirstRows) {
  for (const bool repeated : {false, true}) {
    k2::FeedTables feed;
    feed.calendar = {calendar_row("WD", kWeekdays, 20240101, 20241231), calendar_row("ALL", kAll, 20240101, 20241231)};
    feed.trips = {trip(feed, "T1", "WD"), trip(feed, "", "ALL"), trip(feed, "T2", "ALL")};
    if (repeated) feed.trips.push_back(trip(feed, "T1", "ALL"));
    k5::DerivedData derived;
    derived.calendar_bitmap = k5::build_calendar_bitmap(feed);
    const k3::K3Output k3 = k3::k3_entity_map(feed);
    for (const k3::EntityGraph* graph : {static_cast<const k3::EntityGraph*>(nullptr), &k3.graph}) {
      const ReportMetrics m = k7::build_feed_metrics(&feed, &derived, graph);
      EXPECT_EQ(m.trip_count, 2u) << repeated;
      // T1 on 2024's 262 weekdays and T2 on all its 366 days; T1 taken on every day would make it 732 trips.
      EXPECT_EQ(m.avg_daily_trips, (262.0 + 366.0) / 366.0) << repeated;
    }
  }
}

TEST(ReportMetrics, FrequencyRuns) {
  k2::FeedTables feed;
  feed.trips = {trip(feed, "F", "S"), trip(feed, "SHORT", "S"), trip(feed, "PLAIN", "S"), trip(feed, "ZERO", "S")};
  feed.frequencies = {
      frequency("F", {6, 0, 0}, {7, 0, 0}, 600),      // 6 runs
      frequency("SHORT", {6, 0, 0}, {6, 5, 0}, 600),  // 0 runs: still one trip
      frequency("ZERO", {6, 0, 0}, {6, 0, 0}, 600),   // ignored
      frequency("ZERO", {6, 0, 0}, {7, 0, 0}, 0),     // ignored
      frequency("GHOST", {6, 0, 0}, {7, 0, 0}, 60),   // only in frequencies.txt: not counted
  };
  k5::DerivedData derived;
  derived.calendar_bitmap["S"] = {20240101, 20240102};
  ReportMetrics m = metrics(feed, &derived);
  EXPECT_EQ(m.trip_count, 6u + 1 + 1 + 1);
  // (6 + 1 + 1 + 1) trips on each of 2 days over 2 active days.
  EXPECT_EQ(m.avg_daily_trips, 9.0);

  // A window of more hours than 32-bit seconds hold saturates instead of wrapping into a small count.
  feed.frequencies = {frequency("F", {0, 0, 0}, {4000000, 0, 0}, 1)};
  m = metrics(feed, &derived);
  EXPECT_EQ(m.trip_count, 0xFFFFFFFFu);
  EXPECT_EQ(m.avg_daily_trips, 0xFFFFFFFFp0 + 3.0);
}

TEST(ReportMetrics, ShapesFeedInfoAndProfile) {
  k2::FeedTables feed;
  feed.shape_ids = {"", "A", "B"};
  for (std::uint32_t s : {1u, 1u, 2u, 0u, 7u}) {
    k2::ShapePoint p;
    p.shape = s;
    feed.shapes.push_back(p);
  }
  k2::FeedInfoRecord info;
  info.feed_start_date = quellard::testing::gtfs_date(20240105);
  feed.feed_info = {info, k2::FeedInfoRecord{}};
  ReportMetrics m = metrics(feed, nullptr);
  EXPECT_EQ(m.shape_count, 3u);  // A, B and the empty text of points without a usable shape id
  EXPECT_EQ(m.feed_start_date, 20240105u);
  EXPECT_EQ(m.feed_end_date, std::nullopt);

  struct Case {
    GtfsJpProfile profile;
    std::optional<bool> is_jp;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{{GtfsJpProfile::Auto, false, std::nullopt},
                                         {GtfsJpProfile::Auto, true, "auto"},
                                         {GtfsJpProfile::Auto, std::nullopt, std::nullopt},
                                         {GtfsJpProfile::V3, false, "v3"},
                                         {GtfsJpProfile::V4, false, "v4"},
                                         {GtfsJpProfile::V4, true, "v4"}}) {
    feed.gtfs_jp_profile = c.profile;
    feed.is_gtfs_jp = c.is_jp;
    m = metrics(feed, nullptr);
    EXPECT_EQ(m.gtfs_jp_profile, c.expected);
    EXPECT_EQ(m.is_gtfs_jp, c.is_jp.value_or(false));
  }
}

TEST(CalendarBitmap, SkippedOnlyWithoutBothCalendarFiles) {
  k2::FeedTables feed;
  feed.calendar = {calendar_row("WD", kAll, 20240101, 20240101)};
  quellard::testing::add_calendar_date(feed, "EX", 20240105);
  setenv("GTFS_QUIET", "1", 0);
  struct Case {
    std::vector<std::string> unavailable;
    bool skipped;
  };
  for (const Case& c : std::vector<Case>{{{}, false},
                                         {{"calendar.txt"}, false},
                                         {{"calendar_dates.txt", "stops.txt"}, false},
                                         {{"calendar_dates.txt", "calendar.txt"}, true},
                                         {{" calendar.txt", "Calendar_dates.txt"}, false}}) {
    k5::K5Output out = k5::k5_derived(feed, k3::EntityGraph{}, FileAvailability{c.unavailable});
    // stops.txt skips the stop grid and the pathway graph, never the calendar.
    const bool no_stops = std::count(c.unavailable.begin(), c.unavailable.end(), "stops.txt") > 0;
    std::vector<std::string> expected;
    if (c.skipped) expected.push_back("K5::calendar_bitmap");
    if (no_stops) expected.insert(expected.end(), {"K5::spatial_index", "K5::pathway_graph"});
    EXPECT_EQ(out.skipped_checks, expected);
    EXPECT_EQ(out.derived.calendar_bitmap.size(), c.skipped ? 0u : 2u);
  }
}
