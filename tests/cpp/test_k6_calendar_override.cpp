// The calendar override task: day numbers, trip fingerprints, route calendar conflicts, configured overrides
// and the weekend-service, service-gap and single-shape notes.
#include <gtest/gtest.h>

#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_service_testing.hpp"
#include "turkish_report.hpp"

namespace {

using namespace quellard;
using namespace k6_service_testing;
using quellard::testing::add_calendar_date;
using Strings = std::vector<std::string>;

// Day numbers count consecutive days, so leap days and year ends are crossed by adding 1. The
// other checks here rest on three more rules: 0 means "no such day", date_of_day_number undoes
// day_number, and weekdays run from 0 for Monday to 6 for Sunday.
TEST(K6ServiceDays, DayNumbersAndWeekdays) {
  EXPECT_EQ(k6::day_number(20240301), k6::day_number(20240229) + 1);  // leap day
  EXPECT_EQ(k6::day_number(20240101), k6::day_number(20231231) + 1);
  // Pins the absolute origin: the Julian Day Number of 1 January 2000 is 2451545. The two checks
  // above would still pass if the whole count were shifted.
  EXPECT_EQ(k6::day_number(20000101), 2451545u);
  // Day zero, month zero, year zero and plain 0 give 0 instead of a neighbouring day, so callers
  // can use 0 to spot a date that names no day.
  for (std::uint32_t no_day : {20240100u, 20240010u, 1231u, 0u}) EXPECT_EQ(k6::day_number(no_day), 0u) << no_day;
  for (std::uint32_t date : {20240229u, 20000101u, 20991231u, 20260315u}) {
    EXPECT_EQ(k6::date_of_day_number(k6::day_number(date)), date);
  }
  EXPECT_EQ(k6::weekday_of(k6::day_number(20260314)), 5u);  // Saturday
  EXPECT_EQ(k6::weekday_of(k6::day_number(20260315)), 6u);  // Sunday
  EXPECT_EQ(k6::weekday_of(k6::day_number(20260316)), 0u);  // Monday
}

TEST(K6ServiceDays, SipHash) {
  std::string fifteen;
  // The bytes 0 to 14 are pushed one by one because the first is a NUL, which would end a string
  // built from a literal. Fifteen bytes fill one 8-byte word and leave a 7-byte tail, the longest
  // tail there is, while the empty string covers the case with no full word.
  for (char c = 0; c < 15; ++c) fifteen.push_back(c);
  // The published vectors of the 2-4 construction, key 00 01 .. 0f.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(k6::siphash24("", k0, k1), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(k6::siphash24(fifteen, k0, k1), 0xa129ca6149be45e5ULL);
  // 1-3 under zero keys, as a zero-seeded CPython hashes bytes.
  EXPECT_EQ(k6::siphash13("abc"), 0xc03bc3a0042630f2ULL);
  EXPECT_EQ(k6::siphash13(fifteen), 0xf30eb725bb91c9eaULL);
}

// The fingerprint decides whether two services run the same trip. Each trip below differs from
// BASE in one respect, so a failing comparison names the input that was wrongly left out or
// wrongly mixed in.
TEST(K6CalendarOverride, TripPatternFingerprint) {
  ServiceFeed f;
  // Gathers the inputs of a fingerprint from the feed: the trip record, its first row's departure
  // and the hash of its stop sequence. The trip must exist and have at least one row, since the
  // search result is dereferenced and front() is taken unchecked.
  auto fingerprint = [&](const std::string& trip) {
    const k2::TripRecord& t = *std::find_if(f.feed.trips.begin(), f.feed.trips.end(),
                                            [&](const k2::TripRecord& r) { return r.trip_id == trip; });
    // The range is half open: rows start up to but not including end belong to the trip, hence the
    // length end - start.
    const auto& range = f.feed.stop_times.trip_ranges.at(trip);
    const auto rows =
        std::span<const k2::StopTimeRow>(f.feed.stop_times.rows).subspan(range.start, range.end - range.start);
    return k6::trip_pattern_fingerprint(t, f.feed.trip_lookup, rows.front().departure_time,
                                        k6::stop_sequence_hash(rows, k6::stop_id_hashes(f.feed.stop_times)));
  };
  f.trip("BASE", {.short_name = "101", .direction = 0u});
  f.rows("BASE", {{"S1", kAbsent, hms(8, 0)}, {"S2", hms(8, 5), hms(8, 5)}});
  f.trip("OTHER_SERVICE", {.service = "X", .short_name = "101", .direction = 0u});
  // Differs from BASE in service, in the first arrival and in the times of the second stop, yet
  // must match it, because the first departure is 8:00 in both.
  f.rows("OTHER_SERVICE", {{"S1", hms(7, 0), hms(8, 0)}, {"S2", kUnparsable, kAbsent}});
  f.trip("NO_DEPARTURE", {.short_name = "101", .direction = 0u});
  // The arrival of 8:00 must not stand in for the missing departure; if it did, this trip would
  // match BASE.
  f.rows("NO_DEPARTURE", {{"S1", hms(8, 0), kAbsent}, {"S2"}});
  f.trip("UNPARSABLE", {.short_name = "101", .direction = 0u});
  f.rows("UNPARSABLE", {{"S1", hms(8, 0), kUnparsable}, {"S2"}});
  f.trip("DIRECTION", {.short_name = "101", .direction = 1u});
  f.rows("DIRECTION", {{"S1", kAbsent, hms(8, 0)}, {"S2"}});
  // A trip without a direction must not be taken for direction 0, the value BASE has.
  f.trip("NO_DIRECTION", {.short_name = "101"});
  f.rows("NO_DIRECTION", {{"S1", kAbsent, hms(8, 0)}, {"S2"}});
  f.trip("NAME", {.short_name = "102", .direction = 0u});
  f.rows("NAME", {{"S1", kAbsent, hms(8, 0)}, {"S2"}});
  f.trip("TIME", {.short_name = "101", .direction = 0u});
  f.rows("TIME", {{"S1", kAbsent, hms(8, 1)}, {"S2"}});
  f.trip("STOPS", {.short_name = "101", .direction = 0u});
  f.rows("STOPS", {{"S1", kAbsent, hms(8, 0)}, {"S3"}});
  // The stop ids are delimited: S1,S2 is not S1S,2.
  f.trip("JOINED", {.short_name = "101", .direction = 0u});
  f.rows("JOINED", {{"S1S", kAbsent, hms(8, 0)}, {"2"}});
  f.trip("ORDER", {.short_name = "101", .direction = 0u});
  f.rows("ORDER", {{"S2", kAbsent, hms(8, 0)}, {"S1"}});
  f.trip("LONGER", {.short_name = "101", .direction = 0u});
  // BASE's stops are a prefix of this sequence, so a hash that stopped early or ignored the length
  // would confuse the two.
  f.rows("LONGER", {{"S1", kAbsent, hms(8, 0)}, {"S2"}, {"S1"}});

  // Service and the later times play no part; only the first departure does.
  EXPECT_EQ(fingerprint("BASE"), fingerprint("OTHER_SERVICE"));
  // A departure that is absent and one that cannot be parsed count as the same thing, and the loop
  // below shows that this differs from a real 8:00.
  EXPECT_EQ(fingerprint("NO_DEPARTURE"), fingerprint("UNPARSABLE"));
  for (const char* other :
       {"NO_DEPARTURE", "DIRECTION", "NO_DIRECTION", "NAME", "TIME", "STOPS", "JOINED", "ORDER", "LONGER"}) {
    EXPECT_NE(fingerprint("BASE"), fingerprint(other)) << other;
  }
}

// Route R runs trip pattern P under services WK and EX; both run on `dates`.
ServiceFeed conflicting_services(const std::vector<std::uint32_t>& dates) {
  // The two trips differ in nothing but their service. Other tests change the feed by position:
  // trips[1] is T2, stop time rows 0 and 1 belong to T1, and rows 2 and 3 to T2. Adding or
  // reordering rows here would silently redirect those changes.
  ServiceFeed f;
  f.trip("T1", {.route = "R", .service = "WK", .direction = 0u});
  f.stops_at("T1", hms(8, 0), {"S1", "S2"});
  f.trip("T2", {.route = "R", .service = "EX", .direction = 0u});
  f.stops_at("T2", hms(8, 0), {"S1", "S2"});
  f.runs("WK", dates);
  f.runs("EX", dates);
  return f;
}

// Runs the whole task, so the result also holds notes from steps a test may not be about. The
// index is taken from the feed at the time of the call, after the test has made its changes.
std::vector<Notice> run_override(const ServiceFeed& f) {
  return k6::calendar_override(f.feed, f.derived, f.config, f.index());
}

// Keeps the two route conflict rules in the order they were reported: OPR_019 for plain days and
// OPR_020 for days listed in calendar_dates.txt. The small feeds used here also set off weekend
// and gap notes.
std::vector<Notice> conflicts(const std::vector<Notice>& notices) {
  std::vector<Notice> out;
  for (const Notice& n : notices) {
    if (n.rule_id == "OPR_019" || n.rule_id == "OPR_020") out.push_back(n);
  }
  return out;
}

// Conflict days are split by whether calendar_dates.txt lists them, and each group becomes one
// notice per route: of 20 shared days 4 are listed, which leaves 16 plain ones.
TEST(K6CalendarOverride, PlainAndExceptionConflictDays) {
  const std::vector<std::uint32_t> dates = dates_between(20260302, 20260321);  // 20 days
  ServiceFeed f = conflicting_services(dates);
  // calendar_dates.txt lists four of the days, as added to one service or removed from the other.
  for (std::uint32_t date : {20260303, 20260310}) add_calendar_date(f.feed, "EX", date, 1);
  // These rows go into the feed alone and leave the active dates set by runs as they were. So
  // 20260317 still counts as a conflict day although it is listed as a removal from WK. 20260301
  // lies before the shared days and must add nothing to the count of 4.
  for (std::uint32_t date : {20260301, 20260317, 20260320}) add_calendar_date(f.feed, "WK", date, 2);
  const std::vector<Notice> found = conflicts(run_override(f));
  ASSERT_EQ(summaries(found), (Strings{"OPR_019 R 16 [≤ 1/day]", "OPR_020 R 4 [≤ 1/day]"}));

  // The message stops at three sample dates while the details hold ten, skipping the listed
  // 20260303 and 20260310. The combination is written in id order, EX+WK, although WK's trip comes
  // first in the feed.
  const Notice& plain = found[0];
  EXPECT_EQ(plain.message,
            "'R' hattında 16 günde birden fazla aktif servis var. Örnek tarihler: 20260302, 20260304, 20260305.");
  EXPECT_EQ(turkish_remedy(plain), "Her takvim günü için yalnızca bir servis aktif olacak şekilde düzenleyin.");
  EXPECT_EQ(plain.entity_type, EntityType::Route);
  EXPECT_EQ(plain.scope_key, "R");
  EXPECT_EQ(plain.file, "trips.txt");
  EXPECT_EQ(*plain.details, (Details{{"active_service_patterns", "EX+WK: 16 gün"},
                                     {"conflict_day_count", "16"},
                                     {"sample_dates",
                                      "20260302,20260304,20260305,20260306,20260307,20260308,"
                                      "20260309,20260311,20260312,20260313"}}));

  // The plain date list holds all four days, but the list that names the services stops at three,
  // and the message reuses that shorter text.
  const Notice& exception = found[1];
  const std::string samples = "20260303 (EX, WK); 20260310 (EX, WK); 20260317 (EX, WK)";
  EXPECT_EQ(exception.message,
            "'R' hattında 4 exception gününde birden fazla aktif servis var — override çakışması "
            "riski. Örnek tarihler (parantezde çakışan çalışma takvimleri): " +
                samples + ".");
  EXPECT_EQ(turkish_remedy(exception),
            "Override günlerinde base servisi calendar_dates.txt ile kaldırın (exception_type=2).");
  EXPECT_EQ(*exception.details, (Details{{"active_service_patterns", "EX+WK: 4 gün"},
                                         {"conflict_day_count", "4"},
                                         {"sample_dates", "20260303,20260310,20260317,20260320"},
                                         {"sample_dates_detail", samples}}));
}

// Starts from a feed known to conflict and breaks one condition per case: same route, same
// fingerprint, two different services, and a common active day. Each change alone must be enough
// to silence both rules.
TEST(K6CalendarOverride, WhatIsNoConflict) {
  const std::vector<std::uint32_t> dates = dates_between(20260302, 20260306);
  struct Case {
    const char* what;
    std::function<void(ServiceFeed&)> change;
  };
  const std::vector<Case> cases = {
      {"the trips differ in direction", [](ServiceFeed& f) { f.feed.trips[1].direction_id = 1u; }},
      {"the trips differ in short name",
       [](ServiceFeed& f) { f.feed.trips[1].short_name_index = intern(f.feed.trip_lookup.trip_short_names, "X"); }},
      {"the trips differ in first departure",
       [](ServiceFeed& f) { f.feed.stop_times.rows[2].departure_time = hms(8, 1); }},
      {"the trips differ in a stop", [](ServiceFeed& f) { f.feed.stop_times.rows[3].stop_index = 0; }},
      {"one trip has no stop times", [](ServiceFeed& f) { f.feed.stop_times.trip_ranges.erase("T2"); }},
      {"one trip has no route", [](ServiceFeed& f) { f.feed.trips[1].route_index = 0; }},
      {"one trip's route lies beyond its table", [](ServiceFeed& f) { f.feed.trips[1].route_index = 99; }},
      {"one trip has no service", [](ServiceFeed& f) { f.feed.trips[1].service_index = 0; }},
      {"both trips use one service", [](ServiceFeed& f) { f.feed.trips[1].service_index = 1; }},
      {"the calendars do not meet", [](ServiceFeed& f) { f.derived.calendar_bitmap["EX"] = {20270101}; }},
      {"the service calendar is empty", [](ServiceFeed& f) { f.derived.calendar_bitmap.clear(); }},
  };
  // The control: without a change the same feed does conflict. Otherwise the empty results below
  // could pass for an unrelated reason.
  ASSERT_EQ(rule_ids(conflicts(run_override(conflicting_services(dates)))), Strings{"OPR_019"});
  for (const Case& c : cases) {
    ServiceFeed f = conflicting_services(dates);
    c.change(f);
    EXPECT_TRUE(conflicts(run_override(f)).empty()) << c.what;
  }
}

// The combination text lists the services active on the route that day, not just the ones sharing
// a trip. Z leaves at 9:00 in the other direction and shares nothing, yet 20260302 is counted
// under EX+WK+Z and 20260303 under EX+WK. Both days still belong to one notice.
TEST(K6CalendarOverride, CombinationNamesEveryActiveService) {
  // Three services active on one day, only two of them sharing a trip.
  ServiceFeed f = conflicting_services({20260302, 20260303});
  f.trip("T3", {.route = "R", .service = "Z", .direction = 1u});
  f.stops_at("T3", hms(9, 0), {"S2", "S1"});
  f.runs("Z", {20260302});
  const std::vector<Notice> found = conflicts(run_override(f));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].details->at("active_service_patterns"), "EX+WK: 1 gün; EX+WK+Z: 1 gün");
}

// Guards against searching just one service's trips for a match. Comparing everything with the
// largest service, Z, would miss the first case, where WK and EX share the 8:00 trip; leaving Z
// out would miss the second, where it shares 8:00 with EX.
TEST(K6CalendarOverride, ASharedTripIsFoundWhicheverServicesShareIt) {
  // Three services on one day, Z with the most trips: the trip two of them share may be one of Z's or not.
  struct Case {
    const char* what;
    std::uint32_t wk_departure;  // EX's trip leaves at 8:00
    std::uint32_t z_first_departure;
    bool conflict;
  };
  const std::vector<Case> cases = {
      {"the two smaller share", hms(8, 0), hms(9, 0), true},
      {"the largest shares with one", hms(8, 30), hms(8, 0), true},
      {"none shares", hms(8, 30), hms(9, 0), false},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    f.trip("T1", {.route = "R", .service = "WK", .direction = 0u});
    f.stops_at("T1", c.wk_departure, {"S1", "S2"});
    f.trip("T2", {.route = "R", .service = "EX", .direction = 0u});
    f.stops_at("T2", hms(8, 0), {"S1", "S2"});
    for (std::uint32_t k = 0; k < 3; ++k) {
      const std::string trip = "Z" + std::to_string(k);
      f.trip(trip, {.route = "R", .service = "Z", .direction = 0u});
      // Z's trips leave an hour apart. Starting at 9:00 they run at 9, 10 and 11, and starting at
      // 8:00 the first coincides with EX, while none ever meets a WK trip at 8:30.
      f.stops_at(trip, c.z_first_departure + k * 3600, {"S1", "S2"});
    }
    for (const char* service : {"WK", "EX", "Z"}) f.runs(service, {20260302});
    EXPECT_EQ(conflicts(run_override(f)).size(), c.conflict ? 1u : 0u) << c.what;
  }
}

// Calendars held as spans of days (as K5 builds them from calendar.txt), with dates outside them (as calendar_dates.txt
// adds them), are judged a block of days at a time; the same dates beside a date that names no day are judged date
// by date, and both must say the same.
TEST(K6CalendarOverride, SpansOfYearsGiveWhatTheirDatesGive) {
  // cover_days and add_weekdays are given signed day numbers, so dates are converted here instead
  // of being passed as yyyymmdd values.
  const auto day = [](std::uint32_t date) { return static_cast<std::int64_t>(k6::day_number(date)); };
  struct Span {
    const char* service;
    std::uint32_t first, last;
    std::uint8_t weekdays;  // Monday in the lowest bit
  };
  struct Case {
    const char* what;
    std::vector<Span> spans;
    std::vector<std::uint32_t> listed;   // added to EX in calendar_dates.txt
    std::vector<std::uint32_t> dated{};  // the dates of Z, when calendar_dates.txt alone names it
  };
  // In the case of single dates beside a span, WK runs Monday to Friday and Z on five dates.
  // 20260110 is a Saturday, so four conflict days remain. In the last case 20270104 lies past both
  // spans: EX has it as a listed date and Z as a single date, so they still conflict, while
  // 20270105 has EX alone.
  const std::vector<Case> cases = {
      {"two services every day for three years",
       {{"WK", 20260101, 20281231, 0x7F}, {"EX", 20260101, 20281231, 0x7F}},
       {}},
      {"listed days among whole blocks",
       {{"WK", 20260101, 20281231, 0x7F}, {"EX", 20260101, 20281231, 0x7F}},
       {20260105, 20270615, 20281231}},
      {"weekdays against every day", {{"WK", 20260101, 20281231, 0x1F}, {"EX", 20260101, 20281231, 0x7F}}, {}},
      {"spans that meet in the middle of a block",
       {{"WK", 20260101, 20270703, 0x7F}, {"EX", 20261111, 20281231, 0x7F}, {"Z", 20270101, 20270301, 0x7F}},
       {20270102}},
      {"a service of single dates beside a span",
       {{"WK", 20260101, 20271231, 0x1F}},
       {},
       {20260105, 20260106, 20260110, 20270301, 20271231}},
      {"listed dates past a span",
       {{"WK", 20260101, 20261231, 0x7F}, {"EX", 20260101, 20261231, 0x60}},
       {20260103, 20270104, 20270105},
       {20261231, 20270104}},
  };
  for (const Case& c : cases) {
    ServiceFeed by_span = conflicting_services({});
    ServiceFeed by_date = conflicting_services({});
    for (ServiceFeed* f : {&by_span, &by_date}) {
      // T3 is the same trip as T1 and T2, so any two of WK, EX and Z active together make a
      // conflict. In cases that give Z no dates it has a trip but never runs.
      f->trip("T3", {.route = "R", .service = "Z", .direction = 0u});
      f->stops_at("T3", hms(8, 0), {"S1", "S2"});
      for (std::uint32_t date : c.listed) add_calendar_date(f->feed, "EX", date);
      if (!c.dated.empty()) f->runs("Z", c.dated);
    }
    // A service of the route on a date that names no day only.
    by_date.trip("T4", {.route = "R", .service = "Q", .direction = 1u});
    by_date.stops_at("T4", hms(9, 0), {"S2", "S1"});
    // There is no 31 February, and this date alone pushes by_date onto the date-by-date path. Q's
    // trip runs the other way and no other service has that date, so the expected conflicts stay
    // the same.
    by_date.runs("Q", {20260231});
    for (const Span& span : c.spans) {
      k5::ServiceDates& bits = by_span.derived.calendar_bitmap[span.service];
      // Covering the span does not by itself make the service run; add_weekdays then sets the days
      // whose bit is in the mask. With 0x1F the weekends inside the span must stay off, or by_span
      // would report more days than by_date.
      bits.cover_days(day(span.first), day(span.last));
      bits.add_weekdays(day(span.first), day(span.last), span.weekdays);
      by_date.runs(span.service, dates_between(span.first, span.last, [&](std::uint32_t date) {
                     // The shift binds tighter than the mask, so this picks out one weekday's bit.
                     // For a Saturday, weekday 5, 0x60 >> 5 is 3 and its lowest bit is set; for a
                     // Friday, 0x60 >> 4 is 6 and the day is left out.
                     return (span.weekdays >> k6::weekday_of(k6::day_number(date)) & 1) != 0;
                   }));
    }
    // The listed rows above just mark days as exceptions. EX must also be made active on them, in
    // both feeds alike, or the two would be compared on different calendars.
    for (std::uint32_t date : c.listed) {
      by_span.derived.calendar_bitmap["EX"].insert(date);
      by_date.derived.calendar_bitmap["EX"].insert(date);
    }
    const std::vector<Notice> expected = conflicts(run_override(by_date));
    const std::vector<Notice> found = conflicts(run_override(by_span));
    // Two empty results would agree without testing anything, so each case has to produce a
    // conflict.
    ASSERT_FALSE(expected.empty()) << c.what;
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(summaries(found), summaries(expected)) << c.what;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].message, expected[i].message) << c.what;
      EXPECT_EQ(*found[i].details, *expected[i].details) << c.what;
    }
  }
}

// Builds a rule for the fixed route R9. Both ends of the window are inclusive: a window from
// 20260310 to 20260310 is one day.
CalendarOverrideRule rule(std::vector<std::string> base, std::vector<std::string> overriding, std::uint32_t start,
                          std::uint32_t end) {
  return {"R9", std::move(base), std::move(overriding), start, end};
}

// Calls the override check directly, without a feed, because it needs no more than the rules and
// the service calendar. The single rule is passed as a span of length one.
std::vector<Notice> run_rule(const CalendarOverrideRule& r, const k5::CalendarBitmap& calendar) {
  std::vector<Notice> notices;
  NoticeSink findings(k6::kK6Findings, notices);
  k6::check_calendar_override_rules({&r, 1}, calendar, findings);
  return notices;
}

// A day counts as base or override when any service of that list runs on it. Both running gives
// OPR_021, the base alone OPR_022, neither OPR_023, and the override alone is the wanted state and
// gives nothing.
TEST(K6CalendarOverride, ConfiguredOverrides) {
  k5::CalendarBitmap calendar;
  for (std::uint32_t d : dates_between(20260301, 20260331, is_weekday)) calendar["WK"].insert(d);
  for (std::uint32_t d : dates_between(20260301, 20260331)) calendar["HOL"].insert(d);
  calendar["HALF"] = {20260310, 20260311};

  struct Case {
    const char* what;
    CalendarOverrideRule rule;
    Strings found;  // rule count first-day
  };
  auto line = [](const Notice& n) {
    // Dates are eight digits long, so the first eight characters of the sample list are its first
    // day.
    return n.rule_id + " " + n.details->at("conflict_day_count") + " " + n.details->at("sample_dates").substr(0, 8);
  };
  // The week 20260309 to 20260315 shows the split. HALF joins WK on the 10th and 11th, WK is alone
  // on the 9th, 12th and 13th, and neither runs at the weekend, which gives counts of 2, 3 and 2.
  // A service named in both lists makes both sides true on its days, so the third-listed kind of
  // overlap is counted as OPR_021.
  const std::vector<Case> cases = {
      {"only the override runs", rule({"WK"}, {"HOL"}, 20260307, 20260308), {}},
      {"both run", rule({"WK"}, {"HOL"}, 20260302, 20260306), {"OPR_021 5 20260302"}},
      {"one day", rule({"WK"}, {"HALF"}, 20260310, 20260310), {"OPR_021 1 20260310"}},
      {"base without override, then nothing",
       rule({"WK"}, {"HALF"}, 20260309, 20260315),
       {"OPR_021 2 20260310", "OPR_022 3 20260309", "OPR_023 2 20260314"}},
      {"a service in both lists", rule({"WK", "HOL"}, {"HOL"}, 20260307, 20260309), {"OPR_021 3 20260307"}},
      {"unknown services: every day of the window",
       rule({"NOPE"}, {"NADA"}, 20260101, 20260131),
       {"OPR_023 31 20260101"}},
      {"across a leap day", rule({"NOPE"}, {"NADA"}, 20240228, 20240301), {"OPR_023 3 20240228"}},
  };
  for (const Case& c : cases) {
    Strings got;
    for (const Notice& n : run_rule(c.rule, calendar)) got.push_back(line(n));
    EXPECT_EQ(got, c.found) << c.what;
  }
  EXPECT_EQ(run_rule(rule({"NOPE"}, {"NADA"}, 20240228, 20240301), calendar)[0].details->at("sample_dates"),
            "20240228,20240229,20240301");
  // An empty service calendar: one OPR_023 over the whole window.
  EXPECT_EQ(rule_ids(run_rule(rule({"WK"}, {"HOL"}, 20260301, 20260302), {})), Strings{"OPR_023"});
}

// Rules checked in one call may share work, so their notices must equal those of separate calls,
// in the same order. The result is then checked against a plain walk through the days, which would
// catch an error common to both calls.
TEST(K6CalendarOverride, RulesTogetherGiveWhatEachGivesAlone) {
  // Services held as bits over spans that start and end inside words, with dates outside their bits: a real day
  // past the span, a removed day and a date that names no day.
  k5::CalendarBitmap calendar;
  const auto day = [](std::uint32_t date) { return static_cast<std::int64_t>(k6::day_number(date)); };
  calendar["WK"].cover_days(day(20260105), day(20261231));
  // The mask has Monday in its lowest bit, so this is Monday to Friday, and 0b0100000 below is
  // Saturday alone.
  calendar["WK"].add_weekdays(day(20260105), day(20261231), 0b0011111);
  calendar["WK"].insert(20270102);
  calendar["WK"].erase(20260303);
  calendar["SAT"].cover_days(day(20251201), day(20260630));
  calendar["SAT"].add_weekdays(day(20251201), day(20260630), 0b0100000);
  // The number falls between the ends of the window 20260225 to 20260305, so a comparison of raw
  // yyyymmdd values would take it for a day on which SAT runs.
  calendar["SAT"].insert(20260231);
  calendar["ODD"] = {20260303, 20270103};
  // The repeated WK must not count days twice, and the unknown NONE simply never runs. In the rule
  // on 20270102 and 20270103 the override WK runs alone on the first day and the base ODD alone on
  // the second, so one OPR_022 day is left. The last window spans a century, far beyond any
  // calendar here.
  const std::vector<CalendarOverrideRule> rules = {
      rule({"WK"}, {"SAT"}, 20260101, 20261231),
      rule({"SAT", "WK"}, {"ODD"}, 20251115, 20270131),
      rule({"WK"}, {"SAT"}, 20260101, 20261231),  // a repeat shares the first's days
      rule({"WK", "SAT", "WK"}, {"ODD", "NONE"}, 20260225, 20260305),
      rule({"ODD"}, {"WK"}, 20270102, 20270103),
      rule({"NONE"}, {"SAT"}, 20000101, 20991231),
  };
  std::vector<Notice> together;
  NoticeSink findings(k6::kK6Findings, together);
  k6::check_calendar_override_rules(rules, calendar, findings);
  std::vector<Notice> alone;
  for (const CalendarOverrideRule& r : rules) {
    for (Notice& n : run_rule(r, calendar)) alone.push_back(std::move(n));
  }
  ASSERT_EQ(together.size(), alone.size());
  for (std::size_t i = 0; i < together.size(); ++i) {
    EXPECT_EQ(together[i].message, alone[i].message) << i;
    EXPECT_EQ(*together[i].details, *alone[i].details) << i;
  }
  // Each day list against the days walked one by one.
  for (const CalendarOverrideRule& r : rules) {
    // A deliberately simple lookup by date that does not use the bit spans. An id missing from the
    // calendar counts as not running.
    auto runs = [&](const std::vector<std::string>& ids, std::uint32_t date) {
      return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        auto found = calendar.find(id);
        return found != calendar.end() && found->second.contains(date);
      });
    };
    std::map<std::string, std::vector<std::uint32_t>> walked;
    for (std::uint32_t date : dates_between(r.start_date, r.end_date)) {
      const bool b = runs(r.base_service_ids, date), o = runs(r.override_service_ids, date);
      // Days on which the override alone runs are skipped, so walked gets no entry for them and
      // its size is the number of notices to expect.
      if (b || !o) walked[b && o ? "OPR_021" : b ? "OPR_022" : "OPR_023"].push_back(date);
    }
    const std::vector<Notice> found = run_rule(r, calendar);
    ASSERT_EQ(found.size(), walked.size());
    for (const Notice& n : found) {
      // An unexpected rule id would create an empty list here and then fail the count check below,
      // so a wrong rule cannot slip through even when the number of notices matches.
      const std::vector<std::uint32_t>& dates = walked[n.rule_id];
      EXPECT_EQ(n.details->at("conflict_day_count"), std::to_string(dates.size())) << n.message;
      std::string samples;
      for (std::size_t i = 0; i < std::min<std::size_t>(10, dates.size()); ++i) {
        samples += (i ? "," : "") + std::to_string(dates[i]);
      }
      EXPECT_EQ(n.details->at("sample_dates"), samples) << n.message;
    }
  }
}

// Service lists are printed as configured: the repeated B appears twice and X, which has no
// calendar, is still named. The repeat does not double the days.
TEST(K6CalendarOverride, OverrideNoticeTexts) {
  k5::CalendarBitmap calendar;
  // 40-day window: the base runs alone on 15 days, both on 5, nothing on the other 20.
  const std::vector<std::uint32_t> window = dates_between(20260401, 20260510);
  // B runs on the first 20 days, 20260401 to 20260420, and O on the last five of those, from
  // 20260416. That gives the three first days expected in the messages below: 20260416 for both,
  // 20260401 for the base alone and 20260421 for neither.
  for (std::size_t i = 0; i < 20; ++i) calendar["B"].insert(window[i]);
  for (std::size_t i = 15; i < 20; ++i) calendar["O"].insert(window[i]);
  const std::vector<Notice> found = run_rule(rule({"B", "B"}, {"O", "X"}, 20260401, 20260510), calendar);
  ASSERT_EQ(rule_ids(found), (Strings{"OPR_021", "OPR_022", "OPR_023"}));
  EXPECT_EQ(found[0].message,
            "'R9' hattında 5 günde override servisi (O,X) aktif ancak base servisi (B,B) de aktif "
            "kalmış. İlk gün: 20260416.");
  EXPECT_EQ(turkish_remedy(found[0]),
            "Override gününde base servisi calendar_dates.txt ile kaldırın (exception_type=2).");
  EXPECT_EQ(found[1].message,
            "'R9' hattında 15 günde override servisi (O,X) bekleniyor ancak aktif değil; base "
            "servis (B,B) çalışıyor. İlk gün: 20260401.");
  EXPECT_EQ(turkish_remedy(found[1]),
            "Override günü için override servisini calendar_dates.txt ile ekleyin (exception_type=1).");
  EXPECT_EQ(*found[1].details, (Details{{"base_services", "B,B"},
                                        {"conflict_day_count", "15"},
                                        {"override_services", "O,X"},
                                        {"sample_dates",
                                         "20260401,20260402,20260403,20260404,20260405,20260406,"
                                         "20260407,20260408,20260409,20260410"}}));
  EXPECT_EQ(found[2].message,
            "'R9' hattında 20 günde ne base (B,B) ne override (O,X) servisi aktif — hat servissiz "
            "kalmış. İlk gün: 20260421.");
  EXPECT_EQ(turkish_remedy(found[2]), "Override penceresinde hem base hem override servisini aktif tutun.");
  for (const Notice& n : found) {
    EXPECT_EQ(n.entity_type, EntityType::Route);
    EXPECT_EQ(n.entity_id, "R9");
    EXPECT_EQ(n.scope_key, "R9");
    EXPECT_EQ(n.file, "calendar_dates.txt");
    EXPECT_FALSE(n.observed_value || n.expected_value || n.line || n.field);
  }
}

// Weekday-only service WD on route BUS (short name 7), weekend service SA on route TRAM.
ServiceFeed weekly_feed() {
  // Both routes use a single shape in both directions, so the route type is what keeps TRAM out of
  // the single-shape note. Tests rely on the order: trips[0] and trips[1] belong to BUS, routes[0]
  // is BUS and routes[1] is TRAM.
  ServiceFeed f;
  f.route("BUS", 3u, "7");
  f.route("TRAM", 0u);
  f.trip("B1", {.route = "BUS", .service = "WD", .shape = "SH", .direction = 0u});
  f.trip("B2", {.route = "BUS", .service = "WD", .shape = "SH", .direction = 1u});
  f.trip("M1", {.route = "TRAM", .service = "SA", .shape = "TS", .direction = 0u});
  f.trip("M2", {.route = "TRAM", .service = "SA", .shape = "TS", .direction = 1u});
  f.runs("WD", dates_between(20260302, 20260306));
  // 20260307 is a Saturday, enough to keep TRAM out of the weekend note.
  f.runs("SA", {20260307});
  return f;
}

TEST(K6CalendarOverride, WeekendService) {
  struct Case {
    const char* what;
    std::function<void(ServiceFeed&)> change;
    Strings found;
  };
  // One weekend date in any of a route's services is enough to silence the note. A service unknown
  // to the calendar has no weekend day, so GHOST is reported, but a route whose trip names no
  // service, LONE, is not judged at all.
  const std::vector<Case> cases = {
      {"weekdays only", [](ServiceFeed&) {}, {"OPR_004 BUS"}},
      {"one Sunday among the dates", [](ServiceFeed& f) { f.derived.calendar_bitmap["WD"].insert(20260308); }, {}},
      {"a second service runs on Saturday",
       [](ServiceFeed& f) { f.trip("B3", {.route = "BUS", .service = "SA"}); },
       {}},
      {"a service the calendar does not hold",
       [](ServiceFeed& f) { f.trip("X1", {.route = "GHOST", .service = "NONE"}); },
       {"OPR_004 BUS", "OPR_004 GHOST"}},
      {"a trip without service", [](ServiceFeed& f) { f.trip("X2", {.route = "LONE"}); }, {"OPR_004 BUS"}},
  };
  for (const Case& c : cases) {
    ServiceFeed f = weekly_feed();
    c.change(f);
    Strings got;
    for (const Notice& n : with_rule(run_override(f), "OPR_004")) got.push_back(n.rule_id + " " + *n.entity_id);
    // Sorted so that the comparison does not depend on the order in which routes are reported.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.found) << c.what;
  }
  const Notice n = with_rule(run_override(weekly_feed()), "OPR_004").at(0);
  EXPECT_EQ(n.message, "'7' kodlu hattın aktif servislerinde hafta sonu (Cumartesi/Pazar) günü yok.");
  EXPECT_EQ(turkish_remedy(n), "Bu bilgi notudur; aksiyon gerekmez.");
  EXPECT_EQ(n.file, "trips.txt");
  EXPECT_EQ(*n.details, (Details{{"route_label", "7"}}));

  // No service calendar at all: the step does not run.
  ServiceFeed empty = weekly_feed();
  // With an empty calendar each service would look as if it had no weekend day, and the note would
  // appear for both routes. It has to stay silent instead.
  empty.derived.calendar_bitmap.clear();
  EXPECT_TRUE(with_rule(run_override(empty), "OPR_004").empty());
}

// A gap is the number of days strictly between two neighbouring service dates and is reported once
// it reaches the configured limit: 20260301 to 20260309 leaves 7, to 20260308 only 6. Each service
// gets at most one notice, for its largest gap, and the earlier one wins a tie.
TEST(K6CalendarOverride, ServiceGaps) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> dates;
    std::uint32_t gap_days;
    std::string found;  // observed and message, or empty
  };
  const std::vector<Case> cases = {
      {"seven days between",
       {20260301, 20260309},
       7,
       "7 'WD' servisinde 20260301-20260309 arasında 7 günlük servis boşluğu var."},
      {"six days between", {20260301, 20260308}, 7, ""},
      {"a single date", {20260301}, 3, ""},
      {"the earlier of two equal gaps",
       {20260301, 20260305, 20260309},
       3,
       "3 'WD' servisinde 20260301-20260305 arasında 3 günlük servis boşluğu var."},
      {"the largest gap",
       {20260301, 20260305, 20260315},
       3,
       "9 'WD' servisinde 20260305-20260315 arasında 9 günlük servis boşluğu var."},
      {"over a year end",
       {20251230, 20260102},
       2,
       "2 'WD' servisinde 20251230-20260102 arasında 2 günlük servis boşluğu var."},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    f.trip("T1", {.service = "WD"});  // no route: the gap check does not ask for one
    f.runs("WD", c.dates);
    // This gap of 363 days is above each limit used here, but no trip uses the service, so it must
    // not be reported. The size checks below would catch it.
    f.runs("UNUSED", {20260101, 20261231});
    f.config.service_gap_days = c.gap_days;
    const std::vector<Notice> found = with_rule(run_override(f), "OPR_012");
    if (c.found.empty()) {
      EXPECT_TRUE(found.empty()) << c.what;
      // Without a notice there is no found[0] to look at.
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(*found[0].observed_value + " " + found[0].message, c.found) << c.what;
    EXPECT_EQ(found[0].expected_value, "≤ " + std::to_string(c.gap_days));
    EXPECT_EQ(found[0].service_id, "WD");
    EXPECT_EQ(found[0].entity_type, EntityType::Service);
    EXPECT_EQ(found[0].file, "calendar.txt");
  }
}

// The note needs a route of a bus-like type whose shaped trips use one shape in both directions.
// Trips without a direction cannot show that both are served, so they do not set it off.
TEST(K6CalendarOverride, SingleShapeRoutes) {
  struct Case {
    const char* what;
    std::function<void(ServiceFeed&)> change;
    Strings found;
  };
  const std::vector<Case> cases = {
      {"both directions on one shape", [](ServiceFeed&) {}, {"OPR_015 BUS"}},
      {"a second shape", [](ServiceFeed& f) { f.trip("B3", {.route = "BUS", .shape = "SH2", .direction = 1u}); }, {}},
      {"unshaped trips do not count",
       [](ServiceFeed& f) { f.trip("B3", {.route = "BUS", .direction = 1u}); },
       {"OPR_015 BUS"}},
      {"one direction only", [](ServiceFeed& f) { f.feed.trips[1].direction_id = 0u; }, {}},
      {"no direction at all",
       [](ServiceFeed& f) { f.feed.trips[0].direction_id.reset(), f.feed.trips[1].direction_id.reset(); },
       {}},
      {"route type 700 counts like a bus",
       [](ServiceFeed& f) { f.feed.routes[1].route_type = 700u; },
       {"OPR_015 BUS", "OPR_015 TRAM"}},
      {"a route missing from routes.txt",
       [](ServiceFeed& f) { f.feed.routes.erase(f.feed.routes.begin() + 1); },
       {"OPR_015 BUS", "OPR_015 TRAM"}},
  };
  for (const Case& c : cases) {
    ServiceFeed f = weekly_feed();
    c.change(f);
    Strings got;
    for (const Notice& n : with_rule(run_override(f), "OPR_015")) got.push_back(n.rule_id + " " + *n.entity_id);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.found) << c.what;
  }
  // These GTFS route types are tram, metro, rail, cable tram and monorail, for which one shape in
  // both directions draws no note. TRAM has type 0 already, so the result must be empty for both
  // routes.
  for (std::uint32_t type : {0u, 1u, 2u, 5u, 12u}) {
    ServiceFeed f = weekly_feed();
    f.feed.routes[0].route_type = type;
    EXPECT_TRUE(with_rule(run_override(f), "OPR_015").empty()) << type;
  }
  const Notice n = with_rule(run_override(weekly_feed()), "OPR_015").at(0);
  EXPECT_EQ(n.field, "shape_id");
  EXPECT_EQ(n.observed_value, "1 shape (SH)");
  EXPECT_EQ(n.message, "'7' kodlu hattın tüm seferleri tek bir güzergah şekli kullanıyor (SH).");
  EXPECT_EQ(turkish_remedy(n), "Bu bilgi notu; gidiş-dönüş için ayrı shape_id kullanılması önerilir.");
  EXPECT_EQ(*n.details, (Details{{"route_label", "7"}, {"shape_id", "SH"}}));
}

// Fixes the order of the steps in the output: route conflicts, configured overrides rule by rule,
// weekend service, then gaps. The trips have no shapes, so the single-shape note is absent.
TEST(K6CalendarOverride, StepOrder) {
  ServiceFeed f = conflicting_services(dates_between(20260302, 20260303));
  f.config.calendar_override_rules = {rule({"WK"}, {"EX"}, 20260302, 20260302),
                                      rule({"NONE"}, {"EX"}, 20260304, 20260304)};
  f.config.service_gap_days = 3;
  // Adds to WK's dates and does not replace them: the conflicts on the 2nd and 3rd remain, and the
  // six days up to the 10th exceed the limit of 3. 20260310 is a Tuesday, so route R still has no
  // weekend service.
  f.runs("WK", {20260310});
  const std::vector<Notice> found = run_override(f);
  EXPECT_EQ(rule_ids(found), (Strings{"OPR_019", "OPR_021", "OPR_023", "OPR_004", "OPR_012"}));
  for (std::size_t i = 0; i < found.size(); ++i) {
    // The number in the id is the position in the whole output, counted from 1 across the rules,
    // so the first is k6/OPR_019#1 and the last k6/OPR_012#5. Adding or moving a step changes the
    // ids after it.
    EXPECT_EQ(found[i].id, "k6/" + found[i].rule_id + "#" + std::to_string(i + 1));
  }
}

}  // namespace
