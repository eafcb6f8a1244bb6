// The calendar analytics task: short and idle services, gaps, end dates, the feed_info window, exception load and
// the start and end of service against today.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "k6_analytics/tasks.hpp"
#include "k6_service_testing.hpp"
#include "turkish_report.hpp"

namespace {

using namespace quellard;
using namespace k6_service_testing;
using quellard::testing::add_calendar_date;
using Strings = std::vector<std::string>;

// Dates are written as the number YYYYMMDD. The tests pass 0 in place of this to mean that no
// today is known.
constexpr std::uint32_t kToday = 20260315;

// Moves a date by whole days through its day number, since adding to YYYYMMDD breaks at a month's
// end: 20260315 plus 30 is 20260414. The sum is taken in signed 64 bits so that negative steps
// work on the unsigned day number.
std::uint32_t plus(std::uint32_t date, std::int32_t days) {
  return k6::date_of_day_number(static_cast<std::uint32_t>(static_cast<std::int64_t>(k6::day_number(date)) + days));
}

std::vector<Notice> run_task(const ServiceFeed& f, std::uint32_t today = kToday) {
  return k6::calendar_analytics(f.feed, f.derived, f.config, today);
}

// Runs the whole task and keeps one rule's notices, so a test using this says nothing about what
// other rules found.
std::vector<Notice> rule(const ServiceFeed& f, std::string_view code, std::uint32_t today = kToday) {
  return with_rule(run_task(f, today), code);
}

// Consecutive dates must differ by one across a leap day and a year's end, where the plain numbers
// differ by 72 and 8870.
TEST(K6CalendarAnalytics, DayNumbersOfTheTask) {
  EXPECT_EQ(k6::day_number(20240301) - k6::day_number(20240229), 1u);
  EXPECT_EQ(k6::day_number(20270101) - k6::day_number(20261231), 1u);
}

// A service is short either by its share of the feed window or, in a long feed, by its bare number
// of days. W fills the window and so is not reported itself.
TEST(K6CalendarAnalytics, ServicesWithFewDays) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> window;  // of a second service W, which sets the feed window
    std::size_t days;                   // active days of S, from the window's first day
    Strings found;
  };
  // The share must be below 20%: 1 of 10 is found and 2 of 10 is not. 1 of 8 is 12.5% and is shown
  // as 12. The long window has 306 days, where 8 active days are under 3% yet pass, because there
  // the limit is a count: 7 is found, 8 is not.
  const std::vector<Case> cases = {
      {"1 of 10 days", {20260301, 20260310}, 1, {"CAL_010 S 1/10 days (10%) [≥ %20]"}},
      {"2 of 10 days", {20260301, 20260310}, 2, {}},
      {"1 of 8 days", {20260301, 20260308}, 1, {"CAL_010 S 1/8 days (12%) [≥ %20]"}},
      {"7 days of a long feed", {20260301, 20261231}, 7, {"CAL_010 S 7 [> 7]"}},
      {"8 days of a long feed", {20260301, 20261231}, 8, {}},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    f.runs("W", dates_between(c.window[0], c.window[1]));
    // The last day is included, so a run of c.days days ends c.days - 1 after its first.
    f.runs("S", dates_between(c.window[0], plus(c.window[0], static_cast<std::int32_t>(c.days) - 1)));
    EXPECT_EQ(summaries(rule(f, "CAL_010")), c.found) << c.what;
  }
  ServiceFeed f;
  // W is active on two days, but the window runs from its first to its last: 10 days. W's own
  // share of 2/10 is just enough to pass.
  f.runs("W", {20260301, 20260310});
  f.runs("S", {20260301});
  // A service without any active day is not counted as a short one.
  f.runs("EMPTY", {});
  const std::vector<Notice> found = rule(f, "CAL_010");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "'S' takvimi feed'in 10 günlük yayın penceresinin yalnızca 1 gününde (%10) aktif.");
  EXPECT_EQ(turkish_remedy(found[0]), "Servis takvimini genişletin ya da bu servisin kısa olduğunu belgeleyin.");
  EXPECT_EQ(found[0].entity_type, EntityType::Service);
  EXPECT_EQ(found[0].file, "calendar.txt");
  // Widening the window moves S from the share to the count, which changes the message.
  f.runs("W", dates_between(20260301, 20261231));
  EXPECT_EQ(rule(f, "CAL_010").at(0).message, "'S' takviminde yalnızca 1 aktif gün var.");
}

// A service is reported when its dates span today, at least one trip uses it and it has no active
// day from today through today + 7.
TEST(K6CalendarAnalytics, ServicesIdleInTheComingDays) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> dates;
    std::size_t trips;
    std::uint32_t today;
    bool found;
  };
  // The first date lies before today so that the service covers it. A next day at today + 8 is too
  // late, at today + 7 it is in time. In the fifth case both dates are ahead, so the service has
  // not begun and the rule doesn't apply.
  const std::vector<Case> cases = {
      {"next day beyond the window", {20260301, plus(kToday, 8)}, 3, kToday, true},
      {"next day at the window's end", {20260301, plus(kToday, 7)}, 3, kToday, false},
      {"active today", {20260301, kToday}, 3, kToday, false},
      {"used by no trip", {20260301, plus(kToday, 8)}, 0, kToday, false},
      {"not covering today", {plus(kToday, 8), plus(kToday, 9)}, 3, kToday, false},
      {"no today", {20260301, plus(kToday, 8)}, 3, 0, false},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    f.runs("S", c.dates);
    for (std::size_t i = 0; i < c.trips; ++i) f.trip("T" + std::to_string(i), {.service = "S"});
    EXPECT_EQ(rule(f, "CAL_021", c.today).size(), c.found ? 1u : 0u) << c.what;
  }
  ServiceFeed f;
  f.runs("S", {20260301, plus(kToday, 8)});
  // Three trips, the number the message gives as affected.
  for (int i = 0; i < 3; ++i) f.trip("T" + std::to_string(i), {.service = "S"});
  const Notice n = rule(f, "CAL_021").at(0);
  EXPECT_EQ(summaries({n}), Strings{"CAL_021 S 0 / 7 [≥ 1 / 7]"});
  EXPECT_EQ(n.message, "'S' servisi bugünü kapsıyor ama önümüzdeki 7 günde aktif günü yok (3 sefer etkileniyor).");
  EXPECT_EQ(turkish_remedy(n),
            "Yakın günlerde sefer olmaması kasıtlıysa yok sayın; değilse calendar/calendar_dates ile "
            "yakın tarihlere aktif gün ekleyin.");
}

// Picks both gap rules, because the same gap is filed under one or the other depending on today.
// The task's order is kept.
std::vector<Notice> gaps(const ServiceFeed& f, std::uint32_t today = kToday) {
  std::vector<Notice> out;
  for (const Notice& n : run_task(f, today)) {
    if (n.rule_id == "CAL_007" || n.rule_id == "CAL_012") out.push_back(n);
  }
  return out;
}

// A gap is measured in idle days between two active dates and named by those two dates. These gaps
// end long before today, so they fall under CAL_007.
TEST(K6CalendarAnalytics, GapsInServicePeriods) {
  const std::uint32_t d1 = 20250601;
  ServiceFeed thirteen;
  // Active on day 0 and day 14 leaves 13 idle days, one short of the limit; day 15 below leaves 14
  // and is reported.
  thirteen.runs("S", {d1, plus(d1, 14)});
  EXPECT_TRUE(gaps(thirteen).empty());
  ServiceFeed fourteen;
  fourteen.runs("S", {d1, plus(d1, 15)});
  EXPECT_EQ(summaries(gaps(fourteen)), Strings{"CAL_007 20250601-20250616 14 [< 14]"});

  ServiceFeed shared;
  const std::uint32_t d2 = plus(d1, 31);  // 30 days between
  // A and B share the very same gap and are joined in one notice, listed by id although B was
  // added first. C's gap ends a day later and so gets a notice of its own.
  shared.runs("B", {d1, d2});
  shared.runs("A", {d1, d2});
  shared.runs("C", {d1, plus(d2, 1)});
  const std::vector<Notice> found = gaps(shared);
  ASSERT_EQ(summaries(found), (Strings{"CAL_007 20250601-20250702 30 [< 14]", "CAL_007 20250601-20250703 31 [< 14]"}));
  EXPECT_EQ(found[0].message, "20250601-20250702 arası 30 günlük boşluk 2 serviste: A, B.");
  EXPECT_EQ(turkish_remedy(found[0]), "Boşluk kasıtlıysa calendar_dates ile açıklayın; değilse takvimi düzeltin.");
  EXPECT_EQ(*found[0].details, (Details{{"services", "A,B"}}));
  EXPECT_EQ(found[1].message, "20250601-20250703 arası 31 günlük boşluk 'C' servisinde.");
  EXPECT_EQ(found[0].entity_type, EntityType::Feed);
  // A gap may belong to several services, so the notice is about the feed and carries no scope
  // key.
  EXPECT_FALSE(found[0].scope_key);
}

// A gap of the same size becomes CAL_012 when it is under way or begins soon, and stays CAL_007
// otherwise.
TEST(K6CalendarAnalytics, GapsInTheNearFuture) {
  const std::uint32_t d1 = 20260301, d2 = plus(d1, 31);
  ServiceFeed f;
  f.runs("S", {d1, d2});
  struct Case {
    const char* what;
    std::uint32_t today;
    std::string rule;
  };
  // The gap's first idle day is 20260302, the day after d1. Seen from d1 - 29 (20260131) it is 30
  // days ahead and still near; from d1 - 30 it is 31 days ahead and no longer is. Without a today
  // nothing can be near.
  const std::vector<Case> cases = {
      {"today inside the gap", plus(d1, 9), "CAL_012"},
      {"today after the gap", plus(d2, 1), "CAL_007"},
      {"first inactive day 30 days ahead", plus(d1, -29), "CAL_012"},
      {"first inactive day 31 days ahead", plus(d1, -30), "CAL_007"},
      {"no today", 0, "CAL_007"},
  };
  for (const Case& c : cases) EXPECT_EQ(rule_ids(gaps(f, c.today)), Strings{c.rule}) << c.what;
  const Notice n = gaps(f, plus(d1, 9)).at(0);
  EXPECT_EQ(n.message, "20260301-20260401 arası 30 günlük yakın dönem inaktif aralık 'S' servisinde.");
  EXPECT_EQ(turkish_remedy(n), "Bu aralık planlıysa işlem gerekmez; değilse servis takvimini doğrulayın.");
}

// Reads the end dates of the calendar records themselves; no active dates are set in this test.
TEST(K6CalendarAnalytics, CalendarEndDates) {
  struct Case {
    const char* what;
    std::uint32_t end_date;
    std::uint32_t today;
    Strings found;
  };
  const std::uint32_t june = 20260615;
  // The far limit is 1 January of today's year plus three, here 20290101, and that day itself is
  // already reported. The near rule takes 1 to 30 days left: an end date of today is not reported,
  // nor is one 31 days off.
  const std::vector<Case> cases = {
      {"in the threshold year", 20290101, june, {"CAL_023 S 20290101 [< 20290101]"}},
      {"the year before", 20281231, june, {}},
      {"decades ahead", 20991231, june, {"CAL_023 S 20991231 [< 20290101]"}},
      {"in 30 days", plus(june, 30), june, {"CAL_008 S 20260715 [> 30]"}},
      {"in 31 days", plus(june, 31), june, {}},
      {"today", june, june, {}},
      {"no today", plus(june, 30), 0, {}},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    f.calendar("S", {1, 1, 1, 1, 1, 0, 0}, c.end_date);
    // A record without an end date must raise neither rule; it runs along in every case.
    f.calendar("NO_END", {1, 1, 1, 1, 1, 0, 0});
    Strings got;
    for (const Notice& n : run_task(f, c.today)) {
      if (n.rule_id == "CAL_023" || n.rule_id == "CAL_008") got.push_back(summaries({n})[0]);
    }
    EXPECT_EQ(got, c.found) << c.what;
  }
  ServiceFeed f;
  f.calendar("S", {1, 1, 1, 1, 1, 0, 0}, 20290101);
  // Two records of one service are judged apart, each notice carrying its own record's line: 2 and
  // 3.
  f.calendar("S", {1, 1, 1, 1, 1, 0, 0}, 20260620);
  const std::vector<Notice> found = run_task(f, june);
  ASSERT_EQ(rule_ids(found), (Strings{"CAL_023", "CAL_008"}));
  EXPECT_EQ(found[0].message,
            "'S' takviminin end_date'i 20290101 — bugünden 3 yıl veya daha fazla ileri; "
            "şüpheli/düşük-kaliteli veri (yer-tutucu tarih) olabilir.");
  EXPECT_EQ(turkish_remedy(found[0]),
            "end_date'i gerçek servis bitiş tarihine güncelleyin; uzak-gelecek tarihler genelde "
            "yer-tutucu veya hatalıdır.");
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].field, "end_date");
  EXPECT_EQ(found[1].message, "'S' takvimi 20260620 tarihinde bitiyor — 5 gün kaldı.");
  EXPECT_EQ(turkish_remedy(found[1]), "Feed'i güncellemeyi planlayın.");
  EXPECT_EQ(found[1].line, 3u);
}

// The check needs both feed_info dates and a service that some trip uses; the last two
// expectations drop one of these at a time.
TEST(K6CalendarAnalytics, FeedInfoWindow) {
  auto feed = [](bool used, bool end_date) {
    ServiceFeed f;
    k2::FeedInfoRecord info;
    info.feed_start_date = k2::common::GtfsDate{2026, 1, 1};
    if (end_date) info.feed_end_date = k2::common::GtfsDate{2026, 12, 31};
    f.feed.feed_info.push_back(info);
    // Starts on 25 December, seven days before the feed's first date, and ends on its last date,
    // which gives 7 days before and 0 after.
    f.runs("S", dates_between(20251225, 20261231));
    f.runs("INSIDE", {20260601});
    if (used) f.trip("T1", {.service = "S"});
    // INSIDE is in use in each variant, so its absence from the findings comes from its dates and
    // not from lacking a trip.
    f.trip("T2", {.service = "INSIDE"});
    return f;
  };
  const std::vector<Notice> found = rule(feed(true, true), "CAL_014");
  ASSERT_EQ(summaries(found), Strings{"CAL_014 S 20251225..20261231 [20260101..20261231]"});
  EXPECT_EQ(found[0].message,
            "'S' servisinin aktif tarihleri (20251225–20261231) feed_info'nun yetkili dönemi "
            "(20260101–20261231) dışına taşıyor: 7 gün önce, 0 gün sonra.");
  EXPECT_EQ(turkish_remedy(found[0]),
            "Spec bu dönem dışındaki veriyi olası servis bilgisi olarak tavsiye eder; "
            "tüketiciler onu yetkili saymaz. Dönem bilinçliyse işlem gerekmez, değilse "
            "feed_start_date/feed_end_date'i güncelleyin.");
  EXPECT_EQ(found[0].field, "feed_start_date|feed_end_date");
  EXPECT_EQ(*found[0].details, (Details{{"days_after", "0"}, {"days_before", "7"}}));
  EXPECT_TRUE(rule(feed(false, true), "CAL_014").empty());
  EXPECT_TRUE(rule(feed(true, false), "CAL_014").empty());
}

// Exceptions are weighed against a service's active days, and only for a service whose calendar
// record has a weekly pattern to deviate from.
TEST(K6CalendarAnalytics, ExceptionLoad) {
  struct Case {
    const char* what;
    std::uint32_t exceptions;
    std::array<std::uint32_t, 7> days;
    bool has_record;
    bool found;
  };
  // With 10 active days, 6 exceptions are reported and 5 are not, so exactly half still passes. A
  // record with no weekday set describes a service made of exceptions alone and is left out, as is
  // a service without a record.
  const std::vector<Case> cases = {
      {"6 exceptions on 10 days", 6, {0, 0, 1, 0, 0, 0, 0}, true, true},
      {"5 exceptions on 10 days", 5, {0, 0, 1, 0, 0, 0, 0}, true, false},
      {"no weekly pattern", 9, {0, 0, 0, 0, 0, 0, 0}, true, false},
      {"no calendar record", 9, {}, false, false},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    // Keeps calendar.txt from being empty in the case where S has no record.
    f.calendar("OTHER", {1, 1, 1, 1, 1, 1, 1});
    if (c.has_record) {
      f.calendar("S", c.days);
      f.calendar("S", {1, 1, 1, 1, 1, 1, 1});  // only the first record of a service counts
    }
    f.runs("S", dates_between(20260301, 20260310));
    // Plain addition is enough here: at most nine exceptions from 1 March stay within the month.
    for (std::uint32_t i = 0; i < c.exceptions; ++i) add_calendar_date(f.feed, "S", 20260301 + i);
    // NO_DATES has a pattern and exceptions but no active day to weigh them against; it must stay
    // silent in each case.
    for (std::uint32_t i = 0; i < 3; ++i) add_calendar_date(f.feed, "NO_DATES", 20260301 + i);
    f.calendar("NO_DATES", {1, 1, 1, 1, 1, 1, 1});
    const std::vector<Notice> found = rule(f, "CLD_007");
    EXPECT_EQ(found.size(), c.found ? 1u : 0u) << c.what;
  }
  ServiceFeed f;
  f.calendar("S", {1, 0, 0, 0, 0, 0, 0});
  f.runs("S", dates_between(20260301, 20260310));
  for (std::uint32_t i = 0; i < 6; ++i) add_calendar_date(f.feed, "S", 20260301 + i);
  const Notice n = rule(f, "CLD_007").at(0);
  EXPECT_EQ(summaries({n}), Strings{"CLD_007 S 6 exception"});
  EXPECT_EQ(n.message, "'S' takviminde 6 özel gün tanımı — temel programdan çok sapma.");
  EXPECT_EQ(turkish_remedy(n),
            "calendar.txt base schedule'ı güncellemeyi tercih edin; calendar_dates'i istisnalar için "
            "kullanın.");
  EXPECT_EQ(n.file, "calendar_dates.txt");
}

// Gathers the rules that compare the service dates with today, in the task's order, so that a test
// can also show which of them stay quiet.
std::vector<Notice> against_today(const ServiceFeed& f, std::uint32_t today = kToday) {
  std::vector<Notice> out;
  for (const Notice& n : run_task(f, today)) {
    if (n.rule_id == "CAL_015" || n.rule_id == "CAL_017" || n.rule_id == "CAL_013" || n.rule_id == "CAL_016") {
      out.push_back(n);
    }
  }
  return out;
}

// When the earliest service date is still ahead, the feed gets one CAL_015 and each service a
// CAL_017, ordered by id: A comes before Z although Z was added first and starts earlier.
TEST(K6CalendarAnalytics, FeedThatHasNotStarted) {
  ServiceFeed f;
  f.runs("Z", {20260401, 20260402});
  f.runs("A", {20260410});
  const std::vector<Notice> found = against_today(f);
  ASSERT_EQ(summaries(found), (Strings{"CAL_015 - 20260401 [≤ 20260315]", "CAL_017 A 20260410 [≤ 20260315]",
                                       "CAL_017 Z 20260401 [≤ 20260315]"}));
  EXPECT_EQ(found[0].message,
            "Feed'in en erken servis tarihi 20260401; bu tarih henüz gelmedi — seferler bugün için "
            "mevcut değil.");
  EXPECT_EQ(turkish_remedy(found[0]), "Feed yayınlama zamanlamasını gözden geçirin ya da calendar.txt'i düzeltin.");
  // An ordinary feed takes the severity from the rule table; the GTFS-JP feed below lowers it to
  // Info.
  EXPECT_EQ(found[0].severity, lookup_rule("CAL_015")->severity);
  EXPECT_EQ(found[1].message,
            "'A' takvimi henüz başlamamış; en erken aktif tarih 20260410. Feed'de bugün aktif olan "
            "hiçbir servis yok.");
  EXPECT_EQ(turkish_remedy(found[1]), "Takvim başlangıç tarihini veya calendar_dates.txt girişlerini gözden geçirin.");
  EXPECT_EQ(found[1].field, "start_date");

  // The same dates under the GTFS-JP flag: the notices per service disappear and the one for the
  // feed remains, with another message and extra details.
  f.feed.is_gtfs_jp = true;
  const std::vector<Notice> jp = against_today(f);
  ASSERT_EQ(rule_ids(jp), Strings{"CAL_015"});
  EXPECT_EQ(jp[0].severity, Severity::Info);
  EXPECT_EQ(jp[0].message,
            "Yaklaşan servis veri kümesi — GTFS-JP feed'indeki tüm aktif servis tarihleri gelecekte "
            "başlıyor (20260401); bu beklenen yayınlama deseni kalite skorunu etkilemez.");
  EXPECT_EQ(turkish_remedy(jp[0]),
            "İşlem gerekmez; servis başlangıç tarihinden önce bu GTFS-JP veri kümesini yayınlayın.");
  EXPECT_EQ(*jp[0].details, (Details{{"first_service_date", "20260401"}, {"message_variant", "future_only_jp"}}));

  // One service running around today: the feed has started.
  f.feed.is_gtfs_jp = false;
  // NOW is not active on 15 March itself. Having dates on both sides of today is enough to silence
  // CAL_017 for A and Z as well.
  f.runs("NOW", {20260310, 20260320});
  EXPECT_TRUE(against_today(f).empty());
}

// Expired services are grouped by their last active date, one notice per date in date order. The
// message lists the services when there are several and names the service when there is one.
TEST(K6CalendarAnalytics, ExpiredServicesAndFarFuture) {
  ServiceFeed f;
  f.runs("B", {20260101, 20260310});
  f.runs("A", {20260201, 20260310});
  f.runs("C", {20260301, 20260311});
  // A service whose last day is today has not expired yet.
  f.runs("TODAY", {20260301, kToday});
  f.runs("ON", {20260301, 20260401});
  const std::vector<Notice> found = against_today(f);
  ASSERT_EQ(summaries(found),
            (Strings{"CAL_013 20260310 20260310 [≥ 20260315]", "CAL_013 20260311 20260311 [≥ 20260315]"}));
  EXPECT_EQ(found[0].message,
            "Son aktif tarihi 20260310 olan 2 servisin süresi dolmuş: A, B — bu servislere ait "
            "seferler bugün için bulunamaz.");
  EXPECT_EQ(*found[0].details, (Details{{"services", "A,B"}}));
  EXPECT_EQ(found[1].message,
            "'C' takviminin süresi dolmuş (son aktif tarih: 20260311) — bu servise ait seferler "
            "bugün için bulunamaz.");
  EXPECT_EQ(turkish_remedy(found[1]), "Feed'i yeni geçerlilik tarihleriyle güncelleyin veya servisleri silin.");
  EXPECT_EQ(found[1].field, "end_date");

  ServiceFeed far;
  // The limit of two years is counted as 730 days. As February 2028 has 29 days, today + 731 is
  // 20280315, the same calendar day two years on, and it is already too far.
  far.runs("S", {kToday, plus(kToday, 730)});
  EXPECT_TRUE(against_today(far).empty());
  // Adds to the dates S already has. Today stays among them, so the feed counts as started and
  // CAL_016 is the sole finding.
  far.runs("S", {plus(kToday, 731)});
  const std::vector<Notice> late = against_today(far);
  ASSERT_EQ(summaries(late), Strings{"CAL_016 - 20280315 [≤ +2 years]"});
  EXPECT_EQ(late[0].message,
            "Feed'in en son servis tarihi 20280315 — bugünden 2 yıldan fazla ileride; bu veri bozuk "
            "olabilir.");
  EXPECT_EQ(turkish_remedy(late[0]), "Servis takvimini gerçekçi bir bitiş tarihiyle sınırlandırın.");
  EXPECT_TRUE(against_today(far, 0).empty());
}

// One service breaks a rule in each block of the task, so the list of ids shows the order in which
// the blocks run. Moving a block changes the output order and this test.
TEST(K6CalendarAnalytics, BlockOrder) {
  ServiceFeed f;
  f.config.big_gap_days = 7;
  // Two active days with 58 idle ones between them: too few days, a gap already past, a start
  // before feed_info's 1 February and a last day before today.
  f.runs("S", {20260101, 20260301});
  f.trip("T1", {.service = "S"});
  f.calendar("S", {1, 1, 1, 1, 1, 1, 1}, 20260320);
  // Two exceptions on two active days are more than half, which brings in CLD_007.
  for (std::uint32_t date : {20260101, 20260301}) add_calendar_date(f.feed, "S", date);
  k2::FeedInfoRecord info;
  info.feed_start_date = k2::common::GtfsDate{2026, 2, 1};
  info.feed_end_date = k2::common::GtfsDate{2026, 12, 31};
  f.feed.feed_info.push_back(info);
  EXPECT_EQ(rule_ids(run_task(f)), (Strings{"CAL_010", "CAL_007", "CAL_008", "CAL_014", "CLD_007", "CAL_013"}));
}

}  // namespace

namespace {

// The notices as text, in order, so that two runs can be compared whole.
Strings described(const std::vector<Notice>& notices) {
  Strings out;
  for (const Notice& n : notices) {
    // An absent value is written as empty text. The file, line and field of a notice are not part
    // of the text, so differences there would go unnoticed.
    std::string text = n.rule_id + "|" + n.entity_id.value_or("") + "|" + n.observed_value.value_or("") + "|" +
                       n.message;
    if (n.details) {
      for (const auto& [key, value] : *n.details) text += "|" + key + "=" + value;
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

// The calendar steps read gaps, weekdays, first and last dates and upcoming days off the bits of a service's span;
// they find what they find when the same dates are held one by one.
// Eight services of random weekdays with holes of up to 60 days around today, one of them without days, held one by one
// or as bits over a span a little wider than their dates.
ServiceFeed random_calendar(std::uint32_t seed, bool as_bits) {
  // Both forms of a feed come from the same seed and must draw the same numbers in the same order,
  // so no draw may depend on as_bits. The plain remainder keeps the values alike across standard
  // libraries, which a distribution class would not promise.
  std::mt19937 rng(seed);
  ServiceFeed f;
  std::pair<std::vector<std::uint32_t>, std::int64_t> copied;
  for (int s = 0; s < 8; ++s) {
    const std::string service = "S" + std::to_string(s);
    // One bit per weekday, 0 to 127. A draw of 0 leaves the service without days.
    const std::uint32_t weekdays = rng() % 128;
    // Starts up to 199 days before today and runs up to 399 days further, so across the seeds
    // services can be expired, running or far from their end.
    const std::uint32_t first = plus(kToday, -static_cast<std::int32_t>(rng() % 200));
    const std::uint32_t last = plus(first, static_cast<std::int32_t>(rng() % 400));
    const std::uint32_t hole = rng() % 60;
    std::vector<std::uint32_t> dates = dates_between(first, last, [&](std::uint32_t d) {
      // Drops the first `hole` days of every 97-day cycle. With hole = 20 the day numbers with
      // remainders 0 to 19 go, which leaves idle stretches of at least 20 days inside longer
      // services.
      return (weekdays >> k6::weekday_of(k6::day_number(d)) & 1u) && k6::day_number(d) % 97 >= hole;
    });
    // Drawn even when as_bits is false, to keep the two forms in step.
    std::int64_t widen = rng() % 3;
    if (s == 6) dates.clear();
    // S7 runs on the days of S1, on the same route and in the same direction: the same bits, one class.
    if (s == 1) copied = {dates, widen};
    // Takes over S1's widening as well as its dates, so that the spans match and not just the days
    // set in them.
    if (s == 7) std::tie(dates, widen) = copied;
    // The span has to be laid down before runs() adds the dates. Widening it by 0 to 2 days at
    // both ends means the first and last bits may be unset, so a step can't take the span's ends
    // for the service's dates. The empty check guards front() and back().
    if (as_bits && !dates.empty()) {
      f.derived.calendar_bitmap[service].cover_days(k6::day_number(dates.front()) - widen,
                                                    k6::day_number(dates.back()) + widen);
    }
    f.runs(service, dates);
    // Some days listed in calendar_dates.txt, which tells plain conflict days from exception days.
    if (s % 2 == 0 && dates.size() > 8) {
      f.feed.calendar_dates.added_dates[service] = {dates[1], dates[4], dates[7]};
    }
    f.trip("T" + std::to_string(s),
           {.route = "R" + std::to_string(s % 3), .service = service, .direction = static_cast<std::uint32_t>(s % 2)});
    f.stops_at("T" + std::to_string(s), hms(8, 0), {"S1", "S2"});
  }
  return f;
}

// The calendar steps read gaps, weekdays, first and last dates and upcoming days off the bits of a service's span;
// they find what they find when the same dates are held one by one.
TEST(K6CalendarAnalytics, DatesAsBitsFindWhatDatesOneByOneFind) {
  // Collects which rules fired over all seeds. Without it the comparisons could pass on feeds in
  // which neither form finds a conflict.
  std::set<std::string> conflicts;
  for (std::uint32_t seed = 0; seed < 12; ++seed) {
    const ServiceFeed bits = random_calendar(seed, true);
    const ServiceFeed one_by_one = random_calendar(seed, false);
    // Confirms that every date went into the span; a date held outside it would mean this feed no
    // longer tests the bits.
    for (const auto& [service, dates] : bits.derived.calendar_bitmap) ASSERT_TRUE(dates.outsiders().empty());
    for (const Notice& n : k6::calendar_override(bits.feed, bits.derived, bits.config, bits.index())) {
      conflicts.insert(n.rule_id);
    }
    // The whole texts are compared in order, so a notice that is missing, extra, moved or worded
    // differently fails, with the seed printed to rebuild the feed.
    EXPECT_EQ(described(run_task(bits)), described(run_task(one_by_one))) << seed;
    EXPECT_EQ(described(k6::calendar_override(bits.feed, bits.derived, bits.config, bits.index())),
              described(
                  k6::calendar_override(one_by_one.feed, one_by_one.derived, one_by_one.config, one_by_one.index())))
        << seed;
    EXPECT_EQ(described(k6::operational_analytics(bits.feed, bits.derived, bits.config, bits.index(), kToday)),
              described(k6::operational_analytics(one_by_one.feed, one_by_one.derived, one_by_one.config,
                                                  one_by_one.index(), kToday)))
        << seed;
  }
  // Both conflict rules must have turned up in at least one seed. A change to random_calendar that
  // stops producing one of them fails here.
  EXPECT_TRUE(conflicts.contains("OPR_019") && conflicts.contains("OPR_020"));
}
