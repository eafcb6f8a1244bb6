// The operational analytics task: stop patterns, service activity, accessibility coverage and vehicle blocks.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "k6_analytics/tasks.hpp"
#include "k6_service_testing.hpp"
#include "turkish_report.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k6_service_testing;
using Strings = std::vector<std::string>;

// Dates are yyyymmdd integers. The expectations on the coming week below hang on this value: the
// seven days run from 20260315 to 20260321, so moving it means moving the dates in those tests as
// well.
constexpr std::uint32_t kToday = 20260315;  // a Sunday

// Runs the whole operational task, so the result also holds notices of rules a test has no
// interest in, and callers filter by rule id. A today of 0 stands for a feed without a known
// current date.
std::vector<Notice> run_task(const ServiceFeed& f, std::uint32_t today = kToday) {
  return k6::operational_analytics(f.feed, f.derived, f.config, f.index(), today);
}

// Keeps the notices in the order the task emitted them, whatever the order of the ids in rules.
// Tests that compare the result with a list therefore check the emission order too.
std::vector<Notice> only(const std::vector<Notice>& notices, std::initializer_list<std::string_view> rules) {
  std::vector<Notice> out;
  for (const Notice& n : notices) {
    if (std::find(rules.begin(), rules.end(), n.rule_id) != rules.end()) out.push_back(n);
  }
  return out;
}

TEST(K6Operational, TripsWithTooFewStops) {
  ServiceFeed f;
  f.trip("ONE", {.route = "R1"});
  f.rows("ONE", {{"S1", hms(8, 0), hms(8, 0)}});  // line 2
  f.trip("TWO_UNNAMED", {.route = "R1"});
  // Two rows without a stop_id still make two stops for OPR_006, so this trip must stay silent.
  f.rows("TWO_UNNAMED", {{}, {}});
  f.rows("ORPHAN", {{"S1"}});  // line 5, not in trips.txt
  std::vector<Notice> found = only(run_task(f), {"OPR_006"});
  // Sorting by trip id keeps the indexes below independent of the order in which the task walks
  // the trips.
  std::sort(found.begin(), found.end(),
            [](const Notice& a, const Notice& b) { return a.entity_id.view() < b.entity_id.view(); });
  ASSERT_EQ(summaries(found), (Strings{"OPR_006 ONE 1 [≥ 2]", "OPR_006 ORPHAN 1 [≥ 2]"}));
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[1].line, 5u);
  EXPECT_EQ(found[0].file, "stop_times.txt");
  EXPECT_EQ(found[0].message,
            "'R1' hattının seferinde yalnızca 1 durak var — işlevsel sefer için en az 2 durak gerekli.");
  // With no trips.txt record there is no route to name, so the trip id takes the place of the
  // route in the text.
  EXPECT_EQ(found[1].message,
            "'ORPHAN' hattının seferinde yalnızca 1 durak var — işlevsel sefer için en az 2 durak gerekli.");
  EXPECT_EQ(turkish_remedy(found[0]), "En az 2 durak içeren bir sefer tanımlayın.");
}

// Each case is a feed with a single trip, and OPR_007 gives at most one notice for it, naming one
// stop even when several come back.
TEST(K6Operational, StopsVisitedAgain) {
  struct Case {
    const char* what;
    std::vector<std::string> stops;  // empty: a row without stop
    std::string found;               // dup_stop count, or empty
  };
  // A stop counts as repeated when a different stop lies between two of its visits, after rows
  // without a stop are dropped. When the first and last stop are the same, that stop is left out:
  // S1,S2,S1,S2,S1 reports S2 with 2 visits, not S1 with 3. Among several candidates the smallest
  // id in byte order wins, so S1 comes before S10.
  const std::vector<Case> cases = {
      {"another stop between two visits", {"S1", "S2", "S1", "S3"}, "S1 2"},
      {"adjacent visits", {"S1", "S1", "S2"}, ""},
      {"adjacent once a stopless row is left out", {"S1", "", "S1", "S2"}, ""},
      {"a loop", {"S1", "S2", "S3", "S1"}, ""},
      {"the loop's terminal never qualifies", {"S1", "S2", "S1", "S2", "S1"}, "S2 2"},
      {"the smallest qualifying stop id", {"S2", "S1", "S2", "S1"}, "S1 2"},
      {"a prefix sorts first", {"S10", "S1", "S10", "S1", "X"}, "S1 2"},
      {"three visits", {"A", "S1", "B", "S1", "C", "S1"}, "S1 3"},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    f.trip("T", {.route = "R1"});
    std::vector<Row> rows;
    for (const std::string& s : c.stops) rows.push_back({s, hms(8, 0), hms(8, 0)});
    f.rows("T", rows);
    const std::vector<Notice> found = only(run_task(f), {"OPR_007"});
    if (c.found.empty()) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    // The expected text is the stop id, a space and one digit. Only the first character of
    // observed_value is taken, so a case with ten or more visits would not fit this comparison.
    EXPECT_EQ(found[0].details->at("dup_stop") + " " + found[0].observed_value->substr(0, 1), c.found) << c.what;
    EXPECT_EQ(found[0].observed_value, c.found.substr(c.found.size() - 1) + "× repeat") << c.what;
  }
}

// Covers how the trip's time, route and stop name get into the text, and what stands in when one
// of them is not there.
TEST(K6Operational, RepeatedStopTexts) {
  ServiceFeed f;
  f.stop("S1", std::nullopt, "", "Merkez");
  f.trip("T1", {.route = "R1"});
  // The first row gives the time in the message: departure 08:05:30 is preferred to arrival 08:04
  // and loses its seconds, giving 08:05. The stopless fourth row does not show up in the stops
  // detail.
  f.rows("T1", {{"S1", hms(8, 4), hms(8, 5, 30)}, {"S2"}, {"S1"}, {}, {"S3"}});
  f.trip("LATE", {.route = "R1"});
  // The departure cannot be parsed, so the arrival is used. It stays 25:40, since GTFS times run
  // past 24:00 for trips that go on after midnight.
  f.rows("LATE", {{"S2", hms(25, 40), kUnparsable}, {"S3"}, {"S2"}, {"S4"}});
  // No usable time and no trips.txt record: the text drops the time and shows the trip id where
  // the route would be. S2 is not in stops.txt either, so its id also serves as its name.
  f.rows("UNTIMED", {{"S2", kUnparsable, kAbsent}, {"S3"}, {"S2"}, {"S4"}});
  std::vector<Notice> found = only(run_task(f), {"OPR_007"});
  // After sorting, the order is LATE, T1, UNTIMED, which is why T1 is checked as found[1].
  std::sort(found.begin(), found.end(),
            [](const Notice& a, const Notice& b) { return a.entity_id.view() < b.entity_id.view(); });
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].message,
            "'R1' hattının 08:05 seferinde 'Merkez' durağı (kod: 'S1') 2× geçiyor — tekrarlayan "
            "operasyon deseni.");
  EXPECT_EQ(turkish_remedy(found[1]),
            "Bu rota deseni bilinçliyse işlem gerekmez; değilse stop_times.txt durak sırasını doğrulayın.");
  EXPECT_EQ(*found[1].details, (Details{{"dup_stop", "S1"}, {"stops", "S1,S2,S1,S3"}}));
  EXPECT_FALSE(found[1].line);
  EXPECT_EQ(found[0].message,
            "'R1' hattının 25:40 seferinde 'S2' durağı (kod: 'S2') 2× geçiyor — tekrarlayan "
            "operasyon deseni.");
  EXPECT_EQ(found[2].message,
            "'UNTIMED' hattının seferinde 'S2' durağı (kod: 'S2') 2× geçiyor — tekrarlayan "
            "operasyon deseni.");
}

// T1 and T2 run on WK, T3 on NONE (no dates), T0 has an empty trip_id and uses GONE (not in the calendar).
ServiceFeed activity_feed() {
  ServiceFeed f;
  f.trip("T1", {.service = "WK"});
  f.trip("T2", {.service = "WK"});
  f.trip("T3", {.service = "NONE"});
  // This trip still makes GONE a service in use, so OPR_011 names it, but no CAL_024 or TRP_026 is
  // expected for it.
  f.trip("", {.service = "GONE"});
  f.runs("WK", dates_between(20260301, 20260331));
  f.runs("NONE", {});
  return f;
}

// The array behind a braced initializer_list lives as long as the list object it initialises, so
// at namespace scope it stays valid for the whole run.
const std::initializer_list<std::string_view> kActivity = {"OPR_011", "OPR_016", "TRP_023", "CAL_024", "TRP_026"};

// OPR_011 speaks once for a service, CAL_024 once for a service with its number of trips, and
// TRP_026 once for a trip. WK runs throughout March, so the rules about the whole feed stay
// silent.
TEST(K6Operational, ServicesWithoutDays) {
  const std::vector<Notice> found = only(run_task(activity_feed()), kActivity);
  ASSERT_EQ(summaries(found),
            (Strings{"OPR_011 NONE 0 [≥ 1]", "OPR_011 GONE 0 [≥ 1]", "CAL_024 NONE 1", "TRP_026 T3 NONE"}));
  EXPECT_EQ(found[0].message, "'NONE' takviminde hiçbir aktif gün yok — bu takvimi kullanan seferler çalışmayacak.");
  EXPECT_EQ(turkish_remedy(found[0]), "calendar.txt veya calendar_dates.txt'de geçerli aktif günler tanımlayın.");
  EXPECT_EQ(found[0].field, "service_id");
  EXPECT_EQ(found[0].file, "calendar.txt");
  EXPECT_EQ(found[2].message, "'NONE' takvimi önümüzdeki 7 günde aktif değil — 1 sefer etkileniyor.");
  EXPECT_EQ(found[2].line, 4u);
  EXPECT_EQ(found[2].file, "trips.txt");
  EXPECT_EQ(found[3].message,
            "service_id 'NONE' için geçerli hizmet tarihi yok; 'T3' seferi hiçbir zaman "
            "çalışmayacak.");
  EXPECT_EQ(turkish_remedy(found[3]),
            "service_id'nin calendar.txt veya calendar_dates.txt'te aktif tarihlere sahip olduğundan emin olun.");
  EXPECT_EQ(found[3].line, 4u);

  // Without a date for today only the first two rules can speak.
  EXPECT_EQ(rule_ids(only(run_task(activity_feed(), 0), kActivity)), (Strings{"OPR_011", "OPR_011"}));
}

// A second trip on NONE raises the count in the one CAL_024 notice from 1 to 2, while TRP_026
// gains a notice of its own.
TEST(K6Operational, TwoTripsOfAServiceWithoutDays) {
  ServiceFeed f = activity_feed();
  f.trip("T4", {.service = "NONE"});
  const std::vector<Notice> cal = only(run_task(f), {"CAL_024"});
  ASSERT_EQ(summaries(cal), Strings{"CAL_024 NONE 2"});
  EXPECT_EQ(cal[0].line, 4u);  // T3, the first of them
  EXPECT_EQ(rule_ids(only(run_task(f), {"TRP_026", "OPR_011"})), (Strings{"OPR_011", "OPR_011", "TRP_026", "TRP_026"}));
}

TEST(K6Operational, NoServiceAnywhere) {
  ServiceFeed f = activity_feed();
  // Dropping the dates leaves the trips in place, so WK turns idle as well and the two feed-wide
  // rules, OPR_016 and TRP_023, speak once each. OPR_011 is expected in the order the trips use
  // the services (WK, NONE, GONE), CAL_024 in the order of the ids (NONE before WK).
  f.derived.calendar_bitmap.clear();
  const std::vector<Notice> found = only(run_task(f), kActivity);
  EXPECT_EQ(summaries(found), (Strings{"OPR_011 WK 0 [≥ 1]", "OPR_011 NONE 0 [≥ 1]", "OPR_011 GONE 0 [≥ 1]",
                                       "OPR_016 - 0 [≥ 1]", "TRP_023 - 0", "CAL_024 NONE 1", "CAL_024 WK 2",
                                       "TRP_026 T1 WK", "TRP_026 T2 WK", "TRP_026 T3 NONE"}));
  // The EXPECT_EQ above lets the test go on after a mismatch, and the lines below index up to
  // found[4], so five notices have to be there first.
  ASSERT_NOTICES_UP_TO(found, 5);
  EXPECT_EQ(found[3].message, "Feed'deki hiçbir service_id aktif takvim günü içermiyor — tüm seferler pasif.");
  EXPECT_EQ(turkish_remedy(found[3]),
            "calendar.txt veya calendar_dates.txt'de en az bir servis için aktif gün tanımlayın.");
  EXPECT_EQ(found[4].message, "Önümüzdeki 7 günde aktif sefer bulunamadı — feed yakında devre dışı kalabilir.");
  EXPECT_EQ(turkish_remedy(found[4]),
            "calendar.txt veya calendar_dates.txt'i güncelleyin ya da yeni bir feed yayınlayın.");
  EXPECT_EQ(found[4].entity_type, EntityType::Feed);

  // Without trips there is nothing that could be idle, and even the feed-wide rules say nothing.
  ServiceFeed no_trips;
  EXPECT_TRUE(only(run_task(no_trips), kActivity).empty());
}

// The week is today and the six days after it: 20260321 still counts, 20260322 does not.
TEST(K6Operational, TheComingWeek) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> dates;  // of the only service, S
    bool trp_023;
    bool cal_024;
  };
  // TRP_023 asks whether anything runs in the week, CAL_024 whether a service has gone idle. With
  // a single service they part only when all its dates lie after the week: 20260322 alone gives
  // TRP_023 but no CAL_024, as the service has yet to begin. An earlier date such as 20260301
  // brings CAL_024 back, even with a later one at 20260401.
  const std::vector<Case> cases = {
      {"active today", {kToday}, false, false},
      {"active only tomorrow", {20260316}, false, false},
      {"active on the sixth day after today", {20260321}, false, false},
      {"active only on the seventh day after today", {20260322}, true, false},
      {"all dates ten days ahead", {20260325, 20260326}, true, false},
      {"last date yesterday", {20260301, 20260314}, true, true},
      {"before and after the week", {20260301, 20260401}, true, true},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    f.trip("T1", {.service = "S"});
    f.runs("S", c.dates);
    const std::vector<Notice> found = run_task(f);
    EXPECT_EQ(!with_rule(found, "TRP_023").empty(), c.trp_023) << c.what;
    EXPECT_EQ(!with_rule(found, "CAL_024").empty(), c.cal_024) << c.what;
  }
}

// In a GTFS-JP feed whose dates all lie ahead, the two rules on the coming week are withheld,
// while a service without dates is still reported by OPR_011 and TRP_026.
TEST(K6Operational, GtfsJpFeedNotStartedYet) {
  ServiceFeed f;
  f.trip("T1", {.service = "LATER"});
  f.trip("T2", {.service = "NONE"});
  f.runs("LATER", {20260401});
  f.feed.is_gtfs_jp = true;
  EXPECT_EQ(rule_ids(only(run_task(f), kActivity)), (Strings{"OPR_011", "TRP_026"}));
  f.feed.is_gtfs_jp = false;
  // The same feed otherwise: nothing runs this week, and only the service without dates is idle.
  EXPECT_EQ(summaries(only(run_task(f), {"TRP_023", "CAL_024"})), (Strings{"TRP_023 - 0", "CAL_024 NONE 1"}));
}

// An absent value and 0 both count as lacking, and other numbers count as stated, even 7. If no
// trip states a value, TRP_029 speaks alone. Otherwise TRP_028 gives the share, and TRP_025 joins
// it only above 80 percent: 9 of 10 brings both, 4 of 5 only the first.
TEST(K6Operational, WheelchairCoverage) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::uint32_t>> trips;
    Strings found;
  };
  // Builds total trips with value 1, then turns the first missing of them into absent (even index)
  // or 0 (odd index), so both ways of lacking the value are mixed. missing must not exceed total.
  auto n = [](std::size_t total, std::size_t missing) {
    std::vector<std::optional<std::uint32_t>> out(total, 1u);
    for (std::size_t i = 0; i < missing; ++i) out[i] = i % 2 ? std::optional<std::uint32_t>(0u) : std::nullopt;
    return out;
  };
  const std::vector<Case> cases = {
      {"no trips", {}, {}},
      {"every trip states it, 2 included", {1u, 2u, 7u}, {}},
      {"none states it", n(10, 10), {"TRP_029 - 10 [1 or 2]"}},
      {"nine of ten lack it", n(10, 9), {"TRP_028 - 9/10 [0]", "TRP_025 - 90% [≤ 80%]"}},
      {"exactly 80 percent", n(5, 4), {"TRP_028 - 4/5 [0]"}},
      {"one of eight", n(8, 1), {"TRP_028 - 1/8 [0]"}},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    for (std::size_t i = 0; i < c.trips.size(); ++i) f.trip("T" + std::to_string(i), {.wheelchair = c.trips[i]});
    // A trip added without options lacks the value, so counting this one would show: 1/8 would
    // become 2/9, and the case without trips would get a TRP_029.
    f.trip("", {});  // an empty trip_id is not counted
    EXPECT_EQ(summaries(only(run_task(f), {"TRP_029", "TRP_028", "TRP_025"})), c.found) << c.what;
  }

  ServiceFeed f;
  // Trips 0 to 2 lack the value: 3 of 8 is 37.5 percent, printed as 38. With one left, 12.5
  // percent is printed as 12. Halves go to the even neighbour, which neither truncation (37) nor
  // rounding halves up (13) would match.
  for (std::size_t i = 0; i < 8; ++i) f.trip("T" + std::to_string(i), {.wheelchair = i < 3 ? 0u : 1u});
  EXPECT_EQ(with_rule(run_task(f), "TRP_028").at(0).message,
            "8 seferin 3 tanesinde wheelchair_accessible bilgisi eksik (38%).");
  f.feed.trips[1].wheelchair_accessible = 1u;
  f.feed.trips[2].wheelchair_accessible = 1u;
  EXPECT_EQ(with_rule(run_task(f), "TRP_028").at(0).message,
            "8 seferin 1 tanesinde wheelchair_accessible bilgisi eksik (12%).");

  ServiceFeed most;
  // Nine trips with an explicit 0 and one with 1 give 90 percent, so 0 alone is enough to reach
  // the threshold rule.
  for (std::size_t i = 0; i < 10; ++i) most.trip("T" + std::to_string(i), {.wheelchair = i == 0 ? 1u : 0u});
  const Notice share = with_rule(run_task(most), "TRP_025").at(0);
  EXPECT_EQ(share.message,
            "Seferlerin %90'ında wheelchair_accessible bilgisi eksik veya bilinmiyor (0) — "
            "erişilebilirlik verisi yetersiz.");
  EXPECT_EQ(share.field, "wheelchair_accessible");
  EXPECT_EQ(share.entity_type, EntityType::Feed);
  ServiceFeed none;
  none.trip("T1");
  EXPECT_EQ(with_rule(run_task(none), "TRP_029").at(0).message,
            "1 seferin hiçbirinde wheelchair_accessible bilgisi girilmemiş.");
}

// Only records with an id and with location type 0 or none are counted. Stations and entrances do
// not enter the total, and a feed with nothing but stations gets no notice.
TEST(K6Operational, StopWheelchairCoverage) {
  struct Case {
    const char* what;
    std::function<void(ServiceFeed&)> build;
    Strings found;
  };
  // Sets the value through the reference that f.stop returns, as its parameters here cover only
  // id, type and parent.
  auto stop = [](ServiceFeed& f, std::string id, std::optional<std::uint32_t> type, std::optional<std::uint32_t> wb,
                 std::string parent = "") { f.stop(std::move(id), type, std::move(parent)).wheelchair_boarding = wb; };
  const std::vector<Case> cases = {
      {"only stations", [&](ServiceFeed& f) { stop(f, "ST", 1u, std::nullopt); }, {}},
      {"no location type counts",
       [&](ServiceFeed& f) { stop(f, "S1", std::nullopt, std::nullopt); },
       {"STP_038 - 1 [1 or 2]"}},
      {"the station's value does not pass down",
       [&](ServiceFeed& f) {
         // Five records, of which two count: P1 lacks a value although its station has 1, and P2
         // states 2, giving 1/2. The record without an id and the entrance EN would otherwise
         // raise both numbers.
         stop(f, "ST", 1u, 1u);
         stop(f, "P1", 0u, std::nullopt, "ST");
         stop(f, "P2", 0u, 2u, "ST");
         stop(f, "", 0u, std::nullopt);
         stop(f, "EN", 2u, std::nullopt, "ST");
       },
       {"STP_037 - 1/2 [0]"}},
      {"every stop states it", [&](ServiceFeed& f) { stop(f, "S1", 0u, 1u); }, {}},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    c.build(f);
    EXPECT_EQ(summaries(only(run_task(f), {"STP_038", "STP_037"})), c.found) << c.what;
  }
  ServiceFeed f;
  // One explicit 0 among eight stops is 12.5 percent, again printed as 12.
  for (int i = 0; i < 8; ++i) stop(f, "S" + std::to_string(i), 0u, i == 0 ? 0u : 1u);
  const Notice n = with_rule(run_task(f), "STP_037").at(0);
  EXPECT_EQ(n.message, "8 fiziksel durağın 1 tanesinde wheelchair_boarding bilgisi eksik (12%).");
  EXPECT_EQ(turkish_remedy(n),
            "Eksik duraklarda wheelchair_boarding alanını 1 (erişilebilir) veya 2 (erişilemez) olarak "
            "doldurun.");
  EXPECT_EQ(n.file, "stops.txt");
}

// Block B: trips on routes of the given types (an empty type: the route is not in routes.txt).
ServiceFeed typed_block(const std::vector<std::optional<std::uint32_t>>& types) {
  // Routes are numbered from R0 and trips from T1, so types[i] belongs to trip T(i+1), on line i+2
  // of trips.txt.
  ServiceFeed f;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string route = "R" + std::to_string(i);
    // When the type is empty the route is not added, yet the trip still refers to it, so its type
    // cannot be found.
    if (types[i]) f.route(route, *types[i]);
    f.trip("T" + std::to_string(i + 1), {.route = route, .block = "B"});
  }
  return f;
}

TEST(K6Operational, BlockRouteTypes) {
  // T1 leads the block with type 3, T2 agrees and T3 differs. trip_count and trips cover only the
  // trips that differ from the leader. A single one is named in the message beside the leader.
  const Notice one = with_rule(run_task(typed_block({3u, 3u, 0u})), "TRP_024").at(0);
  EXPECT_EQ(summaries({one}), Strings{"TRP_024 B route_type=0 [route_type=3]"});
  EXPECT_EQ(one.message, "block_id 'B' içinde farklı rota tipleri: 'T1' tip-3 ve 'T3' tip-0.");
  EXPECT_EQ(turkish_remedy(one), "Aynı block içindeki tüm seferlerin aynı rota tipine sahip olmasını sağlayın.");
  EXPECT_EQ(one.line, 2u);
  EXPECT_EQ(one.field, "block_id");
  EXPECT_EQ(*one.details, (Details{{"block_id", "B"}, {"first_trip", "T1"}, {"trip_count", "1"}, {"trips", "T3"}}));

  // With three differing trips the block still gets one notice. Their types are listed once each,
  // so 0, 2, 0 becomes 0/2.
  const Notice many = with_rule(run_task(typed_block({3u, 0u, 2u, 0u})), "TRP_024").at(0);
  EXPECT_EQ(many.observed_value, "route_type=0/2");
  EXPECT_EQ(many.message,
            "block_id 'B' içinde farklı rota tipleri: 'T1' tip-3, ayrıca 3 seferde tip-0/2. Tek blok, "
            "tek kök neden: seferler ayrı ayrı listelenmez.");
  EXPECT_EQ(many.details->at("trips"), "T2,T3,T4");

  // The first trip with a known route type leads the block.
  const Notice unknown_first = with_rule(run_task(typed_block({std::nullopt, 700u, 3u})), "TRP_024").at(0);
  EXPECT_EQ(unknown_first.details->at("first_trip"), "T2");
  EXPECT_EQ(unknown_first.line, 3u);

  // T1 leads and T2 to T15 differ. trip_count says 14, but the list ends after twelve ids in byte
  // order: T10 to T15, then T2 to T7, leaving out T8 and T9.
  std::vector<std::optional<std::uint32_t>> types{3u};
  for (int i = 0; i < 14; ++i) types.push_back(0u);
  const Notice crowded = with_rule(run_task(typed_block(types)), "TRP_024").at(0);
  EXPECT_EQ(crowded.details->at("trip_count"), "14");
  EXPECT_EQ(crowded.details->at("trips"), "T10,T11,T12,T13,T14,T15,T2,T3,T4,T5,T6,T7");

  // Blocks in byte order of their ids.
  ServiceFeed f;
  f.route("BUS", 3u);
  f.route("TRAM", 0u);
  for (const char* block : {"B2", "B10"}) {
    f.trip(std::string(block) + "a", {.route = "BUS", .block = block});
    f.trip(std::string(block) + "b", {.route = "TRAM", .block = block});
  }
  f.trip("NOBLOCK", {.route = "TRAM"});
  EXPECT_EQ(summaries(with_rule(run_task(f), "TRP_024")),
            (Strings{"TRP_024 B10 route_type=0 [route_type=3]", "TRP_024 B2 route_type=0 [route_type=3]"}));
}

// Trips of block B, each with a service and its first departure and last arrival.
struct Timed {
  // Either time may be kAbsent, and end may lie before start, which the comparison with every pair
  // makes use of.
  std::string trip, service;
  std::uint32_t start, end;
};

// The trips enter the feed in the given order, which decides which trip of an overlapping pair is
// named first. The services get no dates here, so tests with different services must add them
// through runs.
ServiceFeed timed_block(const std::vector<Timed>& trips) {
  ServiceFeed f;
  for (const Timed& t : trips) {
    f.trip(t.trip, {.service = t.service, .block = "B"});
    // Only the first departure and the last arrival are filled in, so the span of a trip can come
    // from nowhere else.
    f.rows(t.trip, {{"S1", kAbsent, t.start}, {"S2", t.end, kAbsent}});
  }
  return f;
}

TEST(K6Operational, BlockOverlaps) {
  struct Case {
    const char* what;
    std::vector<Timed> trips;
    std::function<void(ServiceFeed&)> change;
    Strings found;
  };
  // Two spans overlap when each starts before the other ends, so 09:00 meeting 09:00 is no
  // overlap. Trips of one service need no calendar dates; those of two services need a shared
  // date. Each trip reports only the first later trip in file order that it overlaps: three at
  // once give T1 / T2 and T2 / T3, but not T1 / T3. File order also explains T2 / T1, where the
  // later departure is listed first.
  const std::vector<Case> cases = {
      {"end meets start", {{"T1", "S", hms(8, 0), hms(9, 0)}, {"T2", "S", hms(9, 0), hms(10, 0)}}, {}, {}},
      {"one minute of overlap",
       {{"T2", "S", hms(8, 59), hms(10, 0)}, {"T1", "S", hms(8, 0), hms(9, 0)}},
       {},
       {"TRP_022 T2 T2 / T1"}},
      {"services sharing no date",
       {{"T1", "A", hms(8, 0), hms(9, 0)}, {"T2", "B", hms(8, 30), hms(10, 0)}},
       [](ServiceFeed& f) { f.runs("A", {20260302}), f.runs("B", {20260303}); },
       {}},
      {"a service missing from the calendar",
       {{"T1", "A", hms(8, 0), hms(9, 0)}, {"T2", "C", hms(8, 30), hms(10, 0)}},
       [](ServiceFeed& f) { f.runs("A", {20260302}); },
       {}},
      {"services sharing a date",
       {{"T1", "A", hms(8, 0), hms(9, 0)}, {"T2", "B", hms(8, 30), hms(10, 0)}},
       [](ServiceFeed& f) {
         // 20260303 is the date both services have, and one is enough.
         f.runs("A", {20260302, 20260303}), f.runs("B", {20260303});
       },
       {"TRP_022 T1 T1 / T2"}},
      {"three at once",
       {{"T1", "S", hms(8, 0), hms(9, 0)}, {"T2", "S", hms(8, 10), hms(9, 0)}, {"T3", "S", hms(8, 20), hms(9, 0)}},
       {},
       {"TRP_022 T1 T1 / T2", "TRP_022 T2 T2 / T3"}},
      {"no times", {{"T1", "S", kAbsent, kAbsent}, {"T2", "S", hms(8, 0), hms(9, 0)}}, {}, {}},
      {"no block",
       {{"T1", "S", hms(8, 0), hms(9, 0)}, {"T2", "S", hms(8, 0), hms(9, 0)}},
       [](ServiceFeed& f) { f.feed.trips[1].block_index = 0; },
       {}},
      {"one trip_id twice",
       {{"T1", "S", hms(8, 0), hms(9, 0)}},
       [](ServiceFeed& f) { f.trip("T1", {.service = "S", .block = "B"}); },
       {"TRP_022 T1 T1 / T1"}},
  };
  for (const Case& c : cases) {
    ServiceFeed f = timed_block(c.trips);
    // Cases without a change hold an empty std::function, and calling one throws
    // std::bad_function_call.
    if (c.change) c.change(f);
    Strings got;
    for (const Notice& n : with_rule(run_task(f), "TRP_022"))
      got.push_back(n.rule_id + " " + *n.entity_id + " " + *n.observed_value);
    EXPECT_EQ(got, c.found) << c.what;
  }
  const Notice n = with_rule(run_task(
                                 timed_block({{"T1", "S", hms(8, 0), hms(9, 0)}, {"T2", "S", hms(8, 59), hms(10, 0)}})),
                             "TRP_022")
                       .at(0);
  EXPECT_EQ(n.message, "block_id 'B' içinde 'T1' ve 'T2' seferlerinin saatleri çakışıyor.");
  EXPECT_EQ(turkish_remedy(n), "Aynı araç bloğundaki seferlerin saatlerini örtüşmeyecek şekilde düzenleyin.");
  EXPECT_EQ(n.field, "block_id");
  EXPECT_FALSE(n.line);
}

// Blocks over few and over many classes of service days (services with the same dates, services missing from the
// calendar) find the overlap of each trip that a walk over every pair finds.
TEST(K6Operational, BlockOverlapsMatchEveryPair) {
  // Each pair is the number of services and the number of seeds for their date patterns. With 90
  // and 20, services 3 and 23 run on the same dates; with 90 and 90, each service has its own
  // seed.
  for (const auto& [services, distinct] :
       {std::pair{5, 3}, std::pair{90, 20}, std::pair{90, 90}, std::pair{200, 150}}) {
    // The seed follows from the case, 5003 for the first pair, so a failing case can be run again
    // with the same trips.
    std::mt19937 rng(static_cast<std::uint32_t>(services * 1000 + distinct));
    std::vector<std::vector<std::uint32_t>> days(static_cast<std::size_t>(services));
    std::vector<Timed> trips;
    // 400 starts within two hours and lengths of 60 to 959 seconds crowd the block enough for many
    // overlaps. The draws inside the braces happen in a fixed order, left to right.
    for (int t = 0; t < 400; ++t) {
      const std::uint32_t start = hms(8, 0) + static_cast<std::uint32_t>(rng() % 7200);
      trips.push_back({"T" + std::to_string(t), "S" + std::to_string(rng() % services), start,
                       start + 60 + static_cast<std::uint32_t>(rng() % 900)});
    }
    ServiceFeed f = timed_block(trips);
    for (int s = 0; s < services; ++s) {
      // Services 16, 33, 50 and so on get no dates. Their entry in days stays empty, so the check
      // below lets them meet only trips of their own service.
      if (s % 17 == 16) continue;  // missing from the calendar
      std::mt19937 pattern(static_cast<std::uint32_t>(s % distinct));
      for (std::uint32_t d = 20260301; d <= 20260314; ++d) {
        if (pattern() % 4 == 0) days[s].push_back(d);
      }
      // A service for which no day was drawn is left out of the calendar too.
      if (!days[s].empty()) f.runs("S" + std::to_string(s), days[s]);
    }
    Strings expected;
    // The reference result, by the plain definition: for each trip the first later one that
    // overlaps in time and has the same service or a shared date. The break keeps it to one
    // finding per trip.
    for (std::size_t i = 0; i < trips.size(); ++i) {
      const std::vector<std::uint32_t>& di = days[std::stoul(trips[i].service.substr(1))];
      for (std::size_t j = i + 1; j < trips.size(); ++j) {
        if (!(trips[j].start < trips[i].end && trips[i].start < trips[j].end)) continue;
        const std::vector<std::uint32_t>& dj = days[std::stoul(trips[j].service.substr(1))];
        const bool shared = std::any_of(di.begin(), di.end(), [&](std::uint32_t d) {
          return std::find(dj.begin(), dj.end(), d) != dj.end();
        });
        if (trips[i].service != trips[j].service && !shared) continue;
        expected.push_back(trips[i].trip + " / " + trips[j].trip);
        break;
      }
    }
    Strings got;
    for (const Notice& n : with_rule(run_task(f), "TRP_022")) got.push_back(*n.observed_value);
    // Both sides are sorted, so this test compares which pairs are found and leaves their order
    // open.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << services << " services, " << distinct << " day sets";
    // Keeps the comparison from passing merely because both sides are empty.
    EXPECT_FALSE(expected.empty());
  }
}

TEST(K6Operational, BlockOverlapsMatchEveryPairCompared) {
  // Many trips of one block, with equal, touching, empty and inverted spans, on services that do or do not share a
  // day: each trip's finding names the first later trip that a comparison of every pair finds for it. A few
  // services take the sweep per service, many the walk of overlapping pairs.
  for (const std::size_t service_count : {3u, 70u}) {
    // The seed is the same for both service counts, so they get the same spans and differ only in
    // the services. What uniform_int_distribution draws is up to the standard library, so exact
    // numbers may differ between platforms.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> minute(0, 60);
    std::vector<Timed> trips;
    for (int i = 0; i < 300; ++i) {
      // Whole minutes from 0 to 60 make equal and touching times frequent among 300 trips.
      const std::uint32_t a = minute(random) * 60;
      // Every tenth trip starts and ends at the same moment. Such a span still overlaps one that
      // surrounds it: 10 lies strictly between 5 and 15.
      const std::uint32_t b = i % 10 == 0 ? a : minute(random) * 60;
      // Every seventh trip has its larger time as the start. The overlap test is applied to it
      // unchanged: a span from 50 to 10 overlaps one from 0 to 60, since 0 < 10 and 50 < 60. Code
      // that takes start <= end for granted would lose such pairs.
      trips.push_back({"T" + std::to_string(i), "V" + std::to_string(i % service_count),
                       i % 7 ? std::min(a, b) : std::max(a, b), i % 7 ? std::max(a, b) : std::min(a, b)});
    }
    ServiceFeed f = timed_block(trips);
    // Service k runs on day k % 4 and on day 9 when k is even: odd services on different days never meet.
    auto days_of = [](std::size_t k) {
      std::vector<std::uint32_t> days{20260302 + static_cast<std::uint32_t>(k % 4)};
      if (k % 2 == 0) days.push_back(20260309);
      return days;
    };
    for (std::size_t k = 0; k < service_count; ++k) f.runs("V" + std::to_string(k), days_of(k));
    // Restates days_of as arithmetic and must change with it. Services 1 and 5 share 20260303, 0
    // and 2 share only 20260309, and 1 and 3 share nothing.
    auto share = [&](std::size_t a, std::size_t b) { return a == b || a % 4 == b % 4 || (a % 2 == 0 && b % 2 == 0); };
    Strings expected;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < trips.size(); ++i) {
      // A flag instead of a break, because the inner loop must go on to count every overlapping
      // pair for the density check below.
      bool first = true;
      for (std::size_t j = i + 1; j < trips.size(); ++j) {
        if (trips[j].start < trips[i].end && trips[i].start < trips[j].end &&
            share(i % service_count, j % service_count)) {
          if (first) expected.push_back(trips[i].trip + " / " + trips[j].trip);
          first = false;
          ++pairs;
        }
      }
    }
    Strings got;
    for (const Notice& n : with_rule(run_task(f), "TRP_022")) got.push_back(*n.observed_value);
    // These lower bounds make sure that the random block is crowded enough to mean something; they
    // are loose because the draws are not fixed across libraries.
    EXPECT_GT(pairs, 1000u) << service_count;
    EXPECT_GT(expected.size(), 150u) << service_count;
    // Not sorted, so the findings must also come in the file order of their first trip.
    EXPECT_EQ(got, expected) << service_count;
  }
}

// One feed that sets off each sub-check, pinning the order of the complete, unfiltered result.
// TRP_025 comes last, after the block rules, apart from the related TRP_028.
TEST(K6Operational, SubCheckOrder) {
  ServiceFeed f;
  f.route("BUS", 3u);
  f.route("TRAM", 0u);
  f.stop("S1");
  f.trip("T1", {.route = "BUS", .service = "NONE", .block = "B"});
  // One row brings OPR_006. The span from 08:00 to 08:00 is empty and overlaps neither T2, which
  // starts at that moment, nor T3, so T1 adds no TRP_022.
  f.rows("T1", {{"S1", hms(8, 0), hms(8, 0)}});
  f.trip("T2", {.route = "TRAM", .service = "NONE", .block = "B"});
  // S1 comes back after S2 and the trip ends at S3, which brings OPR_007. The tram route against
  // the bus route of T1 brings TRP_024.
  f.rows("T2", {{"S1", hms(8, 0), hms(8, 0)},
                {"S2", hms(8, 30), hms(8, 30)},
                {"S1", hms(8, 40), hms(8, 40)},
                {"S3", hms(9, 0), hms(9, 0)}});
  f.trip("T3", {.route = "BUS", .service = "NONE", .block = "B", .wheelchair = 1u});
  // 08:10 to 08:20 lies within T2, and both use NONE, so they overlap for TRP_022 although the
  // service has no dates.
  f.rows("T3", {{"S1", hms(8, 10), hms(8, 10)}, {"S2", hms(8, 20), hms(8, 20)}});
  // Seven more trips bring the total to ten, nine of them without a wheelchair value. With only
  // the first three the share would be 2 of 3, too low for TRP_025. They also account for seven of
  // the ten TRP_026 notices.
  for (int i = 4; i <= 10; ++i) f.trip("T" + std::to_string(i), {.service = "NONE"});
  EXPECT_EQ(rule_ids(run_task(f)),
            (Strings{"OPR_006", "OPR_007", "OPR_011", "OPR_016", "TRP_023", "CAL_024", "TRP_026",
                     "TRP_026", "TRP_026", "TRP_026", "TRP_026", "TRP_026", "TRP_026", "TRP_026",
                     "TRP_026", "TRP_026", "TRP_028", "STP_038", "TRP_024", "TRP_022", "TRP_025"}));
}

}  // namespace
