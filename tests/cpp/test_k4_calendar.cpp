// K4 families over calendar.txt and calendar_dates.txt.
#include <gtest/gtest.h>

#include "k4_testing.hpp"
#include "turkish_report.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using k2_testing::brief;
using k2_testing::briefs;
using quellard::testing::add_calendar_date;
using Strings = std::vector<std::string>;

// Dates are plain yyyymmdd numbers, so comparing them as integers puts them in calendar order:
// 20260314 is less than 20260315.
constexpr std::uint32_t kToday = 20260315;

// The days run from Monday to Sunday, and the default is a service on weekdays. Each day is
// optional because an absent cell and a written 0 are different inputs.
k2::CalendarRecord calendar(std::string service_id, std::uint64_t line, std::optional<std::uint32_t> end_date,
                            std::array<std::optional<std::uint32_t>, 7> days = {1u, 1u, 1u, 1u, 1u, 0u, 0u}) {
  return quellard::testing::calendar_record(std::move(service_id), {.days = days, .end = end_date}, line);
}

TEST(K4Calendar, ExpiredCalendarCountsRecordsWithServiceIds) {
  struct Case {
    std::vector<std::optional<std::uint32_t>> ends;
    std::vector<std::string> ids;
    std::string expected;
  };
  // The notice comes only when every end_date lies before today. In the second case three records
  // have expired but one has no service_id, so the count is 2. An end_date equal to today is not
  // yet past, and a missing one cannot be called past, so either of them keeps the whole feed
  // silent.
  const std::vector<Case> cases{
      {{20260313u, 20260314u}, {"A", "B"}, "CAL_009 field=- observed=2 expected=- line=-"},
      {{20260313u, 20260314u, 20260101u}, {"A", "", "C"}, "CAL_009 field=- observed=2 expected=- line=-"},
      {{20260313u, kToday}, {"A", "B"}, ""},
      {{20260313u, std::nullopt}, {"A", "B"}, ""},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed;
    for (std::size_t i = 0; i < c.ends.size(); ++i) feed.calendar.push_back(calendar(c.ids[i], i + 2, c.ends[i]));
    const auto found = of_rules(run_k4(feed, {}, kToday).k4.notices, {"CAL_009"});
    EXPECT_EQ(briefs(found), c.expected.empty() ? Strings{} : Strings{c.expected});
    if (!found.empty()) {
      EXPECT_EQ(found[0].message, "Feed'deki tüm calendar.txt servislerinin end_date'i geçmişte kaldı (2 servis).");
      EXPECT_EQ(found[0].entity_type, EntityType::Feed);
    }
    // A today of 0 switches the check off, even for the feeds that were reported above.
    EXPECT_TRUE(of_rules(run_k4(feed, {}, 0).k4.notices, {"CAL_009"}).empty());
  }
}

TEST(K4Calendar, ServicesThatNeverRun) {
  k2::FeedTables feed;
  const std::array<std::optional<std::uint32_t>, 7> none{0u, 0u, 0u, 0u, 0u, 0u, 0u};
  const std::array<std::optional<std::uint32_t>, 7> absent{};
  const std::array<std::optional<std::uint32_t>, 7> tuesday_two{0u, 2u, 0u, 0u, 0u, 0u, 0u};
  // Six records cover the ways out of CAL_018. ADDED has no weekday but gets a date with
  // exception_type 1, and TUE has a 2, which is not 0. REMOVED has only a cancelled date and
  // ABSENT has no day values at all, so these two are reported. The record without an id is passed
  // over.
  feed.calendar = {calendar("WEEKDAYS", 2, 20271231u),         calendar("ADDED", 3, 20271231u, none),
                   calendar("REMOVED", 4, 20271231u, none),    calendar("ABSENT", 5, 20271231u, absent),
                   calendar("TUE", 6, 20271231u, tuesday_two), calendar("", 7, 20271231u, none)};
  add_calendar_date(feed, "ADDED", 20260401, 1);
  add_calendar_date(feed, "REMOVED", 20260401, 2);
  const auto cal = of_rules(run_k4(feed, {}, kToday).k4.notices, {"CAL_018"});
  EXPECT_EQ(briefs(cal),
            (Strings{"CAL_018 field=monday|tuesday|wednesday|thursday|friday|saturday|sunday observed=- expected=- "
                     "line=4",
                     "CAL_018 field=monday|tuesday|wednesday|thursday|friday|saturday|sunday observed=- expected=- "
                     "line=5"}));
  ASSERT_NOTICES_UP_TO(cal, 1);
  EXPECT_EQ(cal[0].message,
            "'REMOVED' takviminde haftanın tüm günleri pasif (0) ve calendar_dates.txt'te aktif gün "
            "(exception_type=1) de tanımlı değil; bu servis hiç çalışmaz.");
  EXPECT_EQ(cal[0].entity_id, "REMOVED");
  EXPECT_EQ(cal[0].entity_type, EntityType::Service);
}

TEST(K4Calendar, ServicesNoTripUsesOnePerRecordBetweenExpiryAndNeverRunning) {
  k2::FeedTables feed;
  const std::array<std::optional<std::uint32_t>, 7> none{0u, 0u, 0u, 0u, 0u, 0u, 0u};
  feed.calendar = {calendar("USED", 2, 20260101u), calendar("IDLE", 3, 20260101u), calendar("", 4, 20260101u),
                   calendar("IDLE", 5, 20260101u, none), calendar("used", 6, 20260101u)};
  add_trips_row(feed, "T1", 2, "", "USED");
  const auto found = of_rules(run_k4(feed, {}, kToday).k4.notices, {"CAL_009", "CAL_011", "CAL_018"});
  EXPECT_EQ(briefs(found), (Strings{"CAL_009 field=- observed=4 expected=- line=-",
                                    "CAL_011 field=service_id observed=IDLE expected=- line=3",
                                    "CAL_011 field=service_id observed=IDLE expected=- line=5",
                                    "CAL_011 field=service_id observed=used expected=- line=6",
                                    "CAL_018 field=monday|tuesday|wednesday|thursday|friday|saturday|sunday "
                                    "observed=- expected=- line=5"}));
  ASSERT_NOTICES_UP_TO(found, 2);
  EXPECT_EQ(found[1].message, "'IDLE' takvimi hiçbir sefer tarafından kullanılmıyor.");
  EXPECT_EQ(turkish_remedy(found[1]), "Kullanılmayan servisi silin veya bir sefere atayın.");
  EXPECT_EQ(found[1].entity_type, EntityType::Service);
  EXPECT_EQ(found[1].entity_id, "IDLE");
  EXPECT_EQ(found[1].file, "calendar.txt");

  // Without trips every named service is unused.
  feed.trips.clear();
  // The four are USED, both IDLE records and "used"; the record without an id is still left out.
  EXPECT_EQ(of_rules(run_k4(feed).k4.notices, {"CAL_011"}).size(), 4u);
}

TEST(K4CalendarDates, ServicesOfTripsWithoutAddedDays) {
  k2::FeedTables feed;
  add_calendar_date(feed, "A", 20260401, 1, 2);
  add_calendar_date(feed, "C", 20260401, 2, 7);
  add_trips_row(feed, "T1", 2, "", "A");
  add_trips_row(feed, "T2", 3, "", "B");
  add_trips_row(feed, "T3", 4, "", "C");
  add_trips_row(feed, "T4", 5, "", "");
  auto found = of_rules(run_k4(feed).k4.notices, {"CLD_004"});
  Strings got = briefs(found);
  // Sorting leaves the order of these notices out of the test; only the set of them is fixed.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Strings{"CLD_004 field=service_id observed= expected=- line=-",
                          "CLD_004 field=service_id observed=B expected=- line=-",
                          "CLD_004 field=service_id observed=C expected=- line=7"}));
  for (const Notice& n : found) {
    if (n.observed_value == "B") {
      EXPECT_EQ(n.message, "calendar.txt yok; service_id 'B' için exception_type=1 (aktif gün) kaydı bulunamadı.");
    }
  }
  // Any calendar.txt row turns the check off.
  feed.calendar = {calendar("", 2, std::nullopt)};
  EXPECT_TRUE(of_rules(run_k4(feed).k4.notices, {"CLD_004"}).empty());
}

}  // namespace
